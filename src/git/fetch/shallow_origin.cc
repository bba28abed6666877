// The HTTP transport is libgit2's smart transport over libgit2's HTTP subtransport, whose stream
// of the references (the answer to "GET …/info/refs?service=git-upload-pack", nothing else) is
// read through an AnnouncementFilter; every other stream is the subtransport's own.
#include "git/fetch/shallow_origin.h"

#include <git2.h>
#include <git2/sys/transport.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "base/ascii.h"

namespace tarvic::git {
namespace {

thread_local ShallowCuts* current_cuts = nullptr;

constexpr std::string_view SHALLOW_LINE = "shallow ";
constexpr std::size_t LENGTH_DIGITS = 4;
// The lengths below four that stand for a line of their own: a flush, a delimiter, a response's
// end.
constexpr std::size_t SPECIAL_LENGTHS = 3;
constexpr std::size_t READ_BYTES = 64 * 1024;

// The length a pkt-line's first four bytes give, none where they are no hexadecimal number.
std::optional<std::size_t> pkt_length(std::string_view digits) {
    std::size_t length = 0;
    for (const char c : digits) {
        const int value = hex_digit_value(c);
        if (value < 0) return std::nullopt;
        length = length * 16 + static_cast<std::size_t>(value);
    }
    return length;
}

// The commit a "shallow {id}" line names, with or without its line feed.
std::optional<ObjectId> shallow_line(std::string_view payload) {
    if (!payload.starts_with(SHALLOW_LINE)) return std::nullopt;
    std::string_view hex = payload.substr(SHALLOW_LINE.size());
    if (hex.ends_with('\n')) hex.remove_suffix(1);
    return ObjectId::from_hex(hex);
}

struct Subtransport {
    git_smart_subtransport parent;
    git_smart_subtransport* inner;
    // The commits the server announced its history is cut at.
    ObjectIds shallow;
};

struct FilteredStream {
    git_smart_subtransport_stream parent;
    git_smart_subtransport_stream* inner;
    AnnouncementFilter filter;
    std::string ready;
    std::size_t given = 0;
    bool ended = false;
};

// Reads from the inner stream until something can be given, or it ended.
int stream_read(git_smart_subtransport_stream* parent, char* buffer, size_t size,
                size_t* bytes_read) {
    auto& stream = *reinterpret_cast<FilteredStream*>(parent);
    while (stream.given == stream.ready.size() && !stream.ended) {
        stream.ready.clear();
        stream.given = 0;
        std::array<char, READ_BYTES> chunk;
        std::size_t got = 0;
        if (const int code = stream.inner->read(stream.inner, chunk.data(), chunk.size(), &got);
            code < 0) {
            return code;
        }
        if (got == 0) {
            stream.ended = true;
            stream.filter.end(stream.ready);
        } else {
            stream.filter.take(std::string_view(chunk.data(), got), stream.ready);
        }
    }
    const std::size_t count = std::min(size, stream.ready.size() - stream.given);
    std::memcpy(buffer, stream.ready.data() + stream.given, count);
    stream.given += count;
    *bytes_read = count;
    return 0;
}

int stream_write(git_smart_subtransport_stream* parent, const char* buffer, size_t length) {
    auto& stream = *reinterpret_cast<FilteredStream*>(parent);
    return stream.inner->write(stream.inner, buffer, length);
}

void stream_free(git_smart_subtransport_stream* parent) {
    auto* stream = reinterpret_cast<FilteredStream*>(parent);
    stream->inner->free(stream->inner);
    delete stream;
}

int subtransport_action(git_smart_subtransport_stream** out, git_smart_subtransport* parent,
                        const char* url, git_smart_service_t action) {
    auto& subtransport = *reinterpret_cast<Subtransport*>(parent);
    git_smart_subtransport_stream* inner = nullptr;
    const int code = subtransport.inner->action(&inner, subtransport.inner, url, action);
    // The download: the fetch it is for learns where the history is cut (it may have connected
    // before the fetch began).
    if (ShallowCuts* cuts = ShallowCuts::current(); cuts && action == GIT_SERVICE_UPLOADPACK) {
        cuts->add(subtransport.shallow);
    }
    if (code < 0 || action != GIT_SERVICE_UPLOADPACK_LS) {
        *out = inner;
        return code;
    }
    // The commits the announcement names go straight to the subtransport's.
    auto* stream =
        new FilteredStream{{}, inner, AnnouncementFilter(subtransport.shallow), {}, 0, false};
    stream->parent.subtransport = parent;
    stream->parent.read = stream_read;
    stream->parent.write = stream_write;
    stream->parent.free = stream_free;
    *out = &stream->parent;
    return 0;
}

int subtransport_close(git_smart_subtransport* parent) {
    auto& subtransport = *reinterpret_cast<Subtransport*>(parent);
    return subtransport.inner->close(subtransport.inner);
}

void subtransport_free(git_smart_subtransport* parent) {
    auto* subtransport = reinterpret_cast<Subtransport*>(parent);
    subtransport->inner->free(subtransport->inner);
    delete subtransport;
}

int make_subtransport(git_smart_subtransport** out, git_transport* owner, void* /*param*/) {
    git_smart_subtransport* inner = nullptr;
    if (const int code = git_smart_subtransport_http(&inner, owner, nullptr); code < 0) {
        return code;
    }
    auto* subtransport = new Subtransport{};
    subtransport->parent.action = subtransport_action;
    subtransport->parent.close = subtransport_close;
    subtransport->parent.free = subtransport_free;
    subtransport->inner = inner;
    *out = &subtransport->parent;
    return 0;
}

}  // namespace

ShallowCuts::ShallowCuts() : m_outer(std::exchange(current_cuts, this)) {}

ShallowCuts::~ShallowCuts() { current_cuts = m_outer; }

ShallowCuts* ShallowCuts::current() { return current_cuts; }

std::string shallow_clone_message(const ObjectId& commit) {
    return "it is a shallow clone and does not hold commit " + commit.hex();
}

int make_http_transport(git_transport** out, git_remote* owner) {
    // Read once, by the call: libgit2's smart transport makes its subtransport there.
    git_smart_subtransport_definition definition = {make_subtransport, 1, nullptr};
    return git_transport_smart(out, owner, &definition);
}

void AnnouncementFilter::take(std::string_view bytes, std::string& out) {
    if (m_through) {
        out.append(bytes);
        return;
    }
    m_held.append(bytes);
    std::size_t at = 0;
    while (m_held.size() - at >= LENGTH_DIGITS) {
        const auto length = pkt_length(std::string_view(m_held).substr(at, LENGTH_DIGITS));
        if (!length || (*length >= SPECIAL_LENGTHS && *length < LENGTH_DIGITS)) {
            m_through = true;
            break;
        }
        const std::size_t whole = std::max(*length, LENGTH_DIGITS);
        if (m_held.size() - at < whole) break;
        const std::string_view line = std::string_view(m_held).substr(at, whole);
        if (const auto commit = shallow_line(line.substr(LENGTH_DIGITS))) {
            m_shallow->insert(*commit);
        } else {
            out.append(line);
        }
        at += whole;
    }
    m_held.erase(0, at);
    if (m_through) end(out);
}

void AnnouncementFilter::end(std::string& out) {
    out.append(m_held);
    m_held.clear();
}

}  // namespace tarvic::git

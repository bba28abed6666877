// Entries are "<type and size as a varint><base: an offset varint or an id><zlib stream>" after a
// twelve-byte header ("PACK", version 2, the count); the pack ends with the SHA-1 of all before.
#include "git/fetch/pack_writer.h"

#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "git/objects/sha1.h"

namespace tarvic::git {
namespace {

constexpr std::size_t HAND_ON_BYTES = std::size_t{1} << 20;
constexpr int WRITTEN_OFS_DELTA = 6;
constexpr int WRITTEN_REF_DELTA = 7;

// An offset delta's distance back to its base: seven bits a byte, high ones first, each byte
// after the first standing for one more than its bits (git's encoding).
std::string offset_distance(std::uint64_t back) {
    std::array<char, 10> bytes{};
    std::size_t at = bytes.size() - 1;
    bytes[at] = static_cast<char>(back & 0x7f);
    while ((back >>= 7) != 0) bytes[--at] = static_cast<char>(0x80 | (--back & 0x7f));
    return std::string(bytes.data() + at, bytes.size() - at);
}

}  // namespace

// An entry's header: its type in bits 4-6 of the first byte, its size four bits there and seven
// bits a byte after, low ones first, each byte but the last with its high bit set.
std::string pack_entry_header(int type, std::uint64_t size) {
    std::string header(1, static_cast<char>((type << 4) | (size & 15)));
    for (size >>= 4; size != 0; size >>= 7) {
        header.back() = static_cast<char>(header.back() | 0x80);
        header.push_back(static_cast<char>(size & 0x7f));
    }
    return header;
}

struct PackWriter::State {
    git_odb_writepack* writer;
    git_indexer_progress* stats;
    std::string buffer;
    std::uint64_t written = 0;
    Sha1 checksum;
    z_stream deflater{};
    bool deflating = false;

    ~State() {
        if (deflating) deflateEnd(&deflater);
    }

    int add(std::string_view bytes) {
        buffer.append(bytes);
        return buffer.size() >= HAND_ON_BYTES ? hand_on() : 0;
    }

    // What is gathered, given to the writer.
    int hand_on() {
        checksum.update(buffer);
        written += buffer.size();
        const int code =
            buffer.empty() ? 0 : writer->append(writer, buffer.data(), buffer.size(), stats);
        buffer.clear();
        return code;
    }

    int deflated(std::string_view bytes) {
        if (deflating ? deflateReset(&deflater) != Z_OK
                      : deflateInit(&deflater, Z_DEFAULT_COMPRESSION) != Z_OK) {
            return no_memory();
        }
        deflating = true;
        const std::size_t start = buffer.size();
        buffer.resize(start + deflateBound(&deflater, bytes.size()));
        std::size_t in = 0;
        std::size_t out = start;
        for (int code = Z_OK; code != Z_STREAM_END;) {
            if (out == buffer.size()) buffer.resize(buffer.size() + HAND_ON_BYTES);
            const std::size_t give = std::min<std::size_t>(bytes.size() - in, UINT32_MAX);
            const std::size_t room = std::min<std::size_t>(buffer.size() - out, UINT32_MAX);
            deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + in));
            deflater.avail_in = static_cast<uInt>(give);
            deflater.next_out = reinterpret_cast<Bytef*>(buffer.data() + out);
            deflater.avail_out = static_cast<uInt>(room);
            code = deflate(&deflater, give == bytes.size() - in ? Z_FINISH : Z_NO_FLUSH);
            in += give - deflater.avail_in;
            out += room - deflater.avail_out;
            if (code != Z_OK && code != Z_STREAM_END) {
                buffer.resize(start);
                git_error_set_str(GIT_ERROR_ZLIB, "failed to deflate an object");
                return GIT_ERROR;
            }
        }
        buffer.resize(out);
        return buffer.size() >= HAND_ON_BYTES ? hand_on() : 0;
    }

    static int no_memory() {
        git_error_set_oom();
        return GIT_ERROR;
    }
};

PackWriter::PackWriter(git_odb_writepack* writer, git_indexer_progress* stats, std::uint32_t count)
    : m_state(std::make_unique<State>()) {
    m_state->writer = writer;
    m_state->stats = stats;
    m_state->buffer.reserve(2 * HAND_ON_BYTES);
    m_state->buffer.append("PACK\0\0\0\2", 8);
    for (int shift = 24; shift >= 0; shift -= 8) {
        m_state->buffer.push_back(static_cast<char>(count >> shift));
    }
}

PackWriter::~PackWriter() = default;

std::uint64_t PackWriter::offset() const { return m_state->written + m_state->buffer.size(); }

int PackWriter::stored(std::string_view entry) { return m_state->add(entry); }

int PackWriter::delta_at(std::uint64_t base, std::uint64_t size, std::string_view stream) {
    const std::uint64_t at = offset();
    m_state->buffer.append(pack_entry_header(WRITTEN_OFS_DELTA, size) + offset_distance(at - base));
    return m_state->add(stream);
}

int PackWriter::delta_on(const ObjectId& base, std::uint64_t size, std::string_view stream) {
    m_state->buffer.append(pack_entry_header(WRITTEN_REF_DELTA, size));
    m_state->buffer.append(reinterpret_cast<const char*>(base.bytes.data()), base.bytes.size());
    return m_state->add(stream);
}

int PackWriter::whole(int type, std::string_view bytes) {
    m_state->buffer.append(pack_entry_header(type, bytes.size()));
    return m_state->deflated(bytes);
}

int PackWriter::finish() {
    if (const int code = m_state->hand_on(); code < 0) return code;
    const auto sum = m_state->checksum.finish();
    const int code =
        m_state->writer->append(m_state->writer, sum.data(), sum.size(), m_state->stats);
    if (code < 0) return code;
    return m_state->writer->commit(m_state->writer, m_state->stats);
}

}  // namespace tarvic::git

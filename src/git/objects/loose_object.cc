// The strict reader of loose object files: zlib inflates the whole stream (with its checksum),
// the header is parsed word by word and the object is hashed against the id it is filed under.
// The header alone is read by the same rules from the stream's first bytes.
#include "git/objects/loose_object.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "git/objects/inflater.h"
#include "git/objects/sha1.h"

namespace tarvic::git {
namespace {

constexpr std::array<std::string_view, 4> LOOSE_TYPE_NAMES = {"commit", "tree", "blob", "tag"};
// "commit " and 20 digits and the NUL: any header is shorter.
constexpr std::size_t MAX_HEADER = 32;
// deflate makes at most this many bytes of one byte of its stream (a run of 258-byte matches),
// so a header that claims more than this allows cannot be true and gets no room.
constexpr std::size_t MAX_EXPANSION = 1032;

const char* const STREAM_ENDS_EARLY = "its stream ends early";
const char* const STREAM_CORRUPT = "its stream is corrupt";
const char* const FEWER_BYTES = "it holds fewer bytes than its header claims";
const char* const MORE_BYTES = "it holds more bytes than its header claims";

Err<LooseDamage> damaged(std::string reason) { return err(LooseDamage{std::move(reason)}); }

// Inflates into `out` until it is full, the stream ends or the bytes given are spent: the bytes
// made, or why not.
Result<std::size_t, LooseDamage> fill(Inflater& inflater, unsigned char* out, std::size_t room) {
    const std::size_t made = inflater.fill(out, room);
    const int failure = inflater.failure();
    if (failure == Z_DATA_ERROR || failure == Z_NEED_DICT) return damaged(STREAM_CORRUPT);
    if (failure == Z_MEM_ERROR) return damaged("out of memory");
    return made;
}

// A header's size: decimal digits, no leading zero, within size_t.
std::optional<std::size_t> parse_size(std::string_view digits) {
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::size_t size = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::size_t digit = static_cast<std::size_t>(c - '0');
        if (size > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
        size = size * 10 + digit;
    }
    return size;
}

Result<LooseHeader, LooseDamage> parse_header(std::string_view header) {
    const std::size_t space = header.find(' ');
    if (space == std::string_view::npos) return damaged("its header is malformed");
    const auto type =
        std::find(LOOSE_TYPE_NAMES.begin(), LOOSE_TYPE_NAMES.end(), header.substr(0, space));
    if (type == LOOSE_TYPE_NAMES.end()) return damaged("its header names no object type");
    const auto size = parse_size(header.substr(space + 1));
    if (!size) return damaged("its header is malformed");
    return LooseHeader{static_cast<LooseType>(type - LOOSE_TYPE_NAMES.begin() + 1), *size};
}

// The header's bytes and the content bytes inflated with it, from the first bytes of the stream.
struct HeaderRead {
    LooseHeader header;
    std::string_view header_text;
    std::string_view content_start;
};

// The header in `made`, the first bytes the stream of a file of `file_size` bytes makes: as many
// as a header can take, fewer where the stream ended (`ended`) or the file's bytes were spent.
Result<HeaderRead, LooseDamage> check_header(std::string_view made, bool ended,
                                             std::uint64_t file_size) {
    const std::size_t nul = made.find('\0');
    if (nul == std::string_view::npos) {
        return damaged(ended || made.size() < MAX_HEADER ? STREAM_ENDS_EARLY
                                                         : "its header is malformed");
    }
    const LooseHeader header = TRY(parse_header(made.substr(0, nul)));
    const std::string_view content_start = made.substr(nul + 1);
    if (content_start.size() > header.size) return damaged(MORE_BYTES);
    if ((ended && content_start.size() < header.size) || header.size / MAX_EXPANSION > file_size) {
        return damaged(FEWER_BYTES);
    }
    return HeaderRead{header, made.substr(0, nul + 1), content_start};
}

Result<HeaderRead, LooseDamage> read_header(Inflater& inflater, std::uint64_t file_size,
                                            std::array<unsigned char, MAX_HEADER>& buffer) {
    const std::size_t made = TRY(fill(inflater, buffer.data(), buffer.size()));
    return check_header({reinterpret_cast<const char*>(buffer.data()), made}, inflater.ended(),
                        file_size);
}

// Whether the stream ends right after the content: no more bytes from it, nothing after it.
Result<void, LooseDamage> check_end(Inflater& inflater) {
    unsigned char extra = 0;
    const std::size_t made = TRY(fill(inflater, &extra, 1));
    if (made != 0) return damaged(MORE_BYTES);
    if (!inflater.ended()) return damaged(STREAM_ENDS_EARLY);
    if (inflater.input_left() != 0) return damaged("data follows the end of its stream");
    return Ok{};
}

}  // namespace

std::string_view loose_type_name(LooseType type) {
    return LOOSE_TYPE_NAMES[static_cast<std::size_t>(type) - 1];
}

Result<LooseHeader, LooseDamage> read_loose_object(std::string_view file, const ObjectId& id,
                                                   const LooseSink& sink) {
    if (file.size() > std::numeric_limits<uInt>::max()) return damaged("out of memory");
    Inflater inflater;
    if (!inflater.ready()) return damaged("out of memory");
    inflater.give(file);
    std::array<unsigned char, MAX_HEADER> buffer{};
    const HeaderRead read = TRY(read_header(inflater, file.size(), buffer));
    const std::size_t size = read.header.size;
    auto* room = static_cast<unsigned char*>(sink.allocate(sink.context, size));
    if (room == nullptr && size > 0) return damaged("out of memory");
    if (!read.content_start.empty()) {
        std::memcpy(room, read.content_start.data(), read.content_start.size());
    }
    // The rest of the room is filled in pieces zlib can count.
    const std::size_t rest = size - read.content_start.size();
    for (std::size_t done = 0; done < rest;) {
        const std::size_t piece = std::min<std::size_t>(rest - done, 1u << 30);
        const std::size_t made =
            TRY(fill(inflater, room + read.content_start.size() + done, piece));
        if (made < piece) return damaged(inflater.ended() ? FEWER_BYTES : STREAM_ENDS_EARLY);
        done += made;
    }
    TRY(check_end(inflater));
    Sha1 hash;
    hash.update(read.header_text);
    hash.update({reinterpret_cast<const char*>(room), size});
    if (hash.finish() != id.bytes) return damaged("its content does not match its id");
    return read.header;
}

struct LooseHeaderReader::State {
    explicit State(std::uint64_t size) : file_size(size) {}
    Inflater inflater;
    std::array<unsigned char, MAX_HEADER> buffer{};
    std::size_t made = 0;
    std::uint64_t file_size;
};

LooseHeaderReader::LooseHeaderReader(std::uint64_t file_size)
    : m_state(std::make_unique<State>(file_size)) {}

LooseHeaderReader::~LooseHeaderReader() = default;

Result<std::optional<LooseHeader>, LooseDamage> LooseHeaderReader::feed(std::string_view piece) {
    State& state = *m_state;
    if (!state.inflater.ready()) return damaged("out of memory");
    const bool file_ended = piece.empty();
    state.inflater.give(piece);
    state.made += TRY(
        fill(state.inflater, state.buffer.data() + state.made, state.buffer.size() - state.made));
    // As much as the whole reader takes for the header: a full buffer, or all there is.
    if (state.made == state.buffer.size() || state.inflater.ended() || file_ended) {
        const std::string_view made(reinterpret_cast<const char*>(state.buffer.data()), state.made);
        const HeaderRead read = TRY(check_header(made, state.inflater.ended(), state.file_size));
        return std::optional(read.header);
    }
    return std::optional<LooseHeader>();
}

Result<LooseHeader, LooseDamage> read_loose_header(std::string_view file) {
    LooseHeaderReader reader(file.size());
    if (auto header = TRY(reader.feed(file))) return *header;
    return *TRY(reader.feed({}));
}

Result<LooseObject, LooseDamage> read_loose_object(std::string_view file, const ObjectId& id) {
    LooseObject object;
    const LooseSink sink{[](void* context, std::size_t size) -> void* {
                             auto& content = *static_cast<std::string*>(context);
                             content.resize(size);
                             return content.data();
                         },
                         &object.content};
    object.type = TRY(read_loose_object(file, id, sink)).type;
    return object;
}

}  // namespace tarvic::git

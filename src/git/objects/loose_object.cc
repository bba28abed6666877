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
const char* const DATA_FOLLOWS = "data follows the end of its stream";

Err<LooseDamage> damaged(std::string reason) { return err(LooseDamage{std::move(reason)}); }

// What one inflation made, and the fault that stopped it (none where nothing failed). zlib makes
// the same bytes before a fault however its input is cut, but whether it meets the fault in the
// same call depends on where the input was cut: the bytes are judged first, as they came first.
struct Filled {
    std::size_t made = 0;
    const char* fault = nullptr;
};

// Inflates into `out` until it is full, the stream ends or fails or the bytes given are spent. A
// stream that failed fails again on every later call, having made nothing.
Filled fill(Inflater& inflater, unsigned char* out, std::size_t room) {
    Filled filled{inflater.fill(out, room)};
    const int failure = inflater.failure();
    if (failure == Z_DATA_ERROR || failure == Z_NEED_DICT) filled.fault = STREAM_CORRUPT;
    if (failure == Z_MEM_ERROR) filled.fault = "out of memory";
    return filled;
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
// as a header can take, fewer where the stream ended (`ended`) or failed (`fault`) or the file's
// bytes were spent. What was made is judged before the fault that followed it; once a header's
// room is full, what comes next (the stream's end, a fault) is the content's to meet, so that the
// reason does not depend on how far zlib went in the call that filled it.
Result<HeaderRead, LooseDamage> check_header(std::string_view made, bool ended, const char* fault,
                                             std::uint64_t file_size) {
    const std::size_t nul = made.find('\0');
    if (nul == std::string_view::npos) {
        if (made.size() == MAX_HEADER) return damaged("its header is malformed");
        return damaged(fault != nullptr ? fault : STREAM_ENDS_EARLY);
    }
    const LooseHeader header = TRY(parse_header(made.substr(0, nul)));
    const std::string_view content_start = made.substr(nul + 1);
    if (content_start.size() > header.size) return damaged(MORE_BYTES);
    if ((ended && content_start.size() < header.size) || header.size / MAX_EXPANSION > file_size) {
        return damaged(FEWER_BYTES);
    }
    if (fault != nullptr) return damaged(fault);
    return HeaderRead{header, made.substr(0, nul + 1), content_start};
}

// Inflates the stream given so far into the header's buffer, `made` bytes of which are there: the
// header once the buffer is full, the stream has ended or failed or the file has (`file_ended`),
// none while more of the file is needed.
Result<std::optional<HeaderRead>, LooseDamage> header_step(
    Inflater& inflater, std::array<unsigned char, MAX_HEADER>& buffer, std::size_t& made,
    bool file_ended, std::uint64_t file_size) {
    const Filled filled = fill(inflater, buffer.data() + made, buffer.size() - made);
    made += filled.made;
    const bool full = made == buffer.size();
    if (!full && filled.fault == nullptr && !inflater.ended() && !file_ended) {
        return std::optional<HeaderRead>();
    }
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), made);
    return std::optional(TRY(
        check_header(text, !full && inflater.ended(), full ? nullptr : filled.fault, file_size)));
}

}  // namespace

std::string_view loose_type_name(LooseType type) {
    return LOOSE_TYPE_NAMES[static_cast<std::size_t>(type) - 1];
}

struct LooseObjectReader::State {
    State(std::uint64_t size, const ObjectId& object, LooseTarget& into)
        : file_size(size), id(object), target(into) {}

    enum class Step { Header, Content, End, Ended };

    // The content from the header's buffer, then from the stream, into the target's room: false
    // while more of the file is needed.
    Result<bool, LooseDamage> content(bool file_ended) {
        while (done < header.size) {
            const std::span<unsigned char> room = target.room(header.size - done);
            const bool from_start = !start.empty();
            Filled filled;
            if (from_start) {
                filled.made = std::min(start.size(), room.size());
                std::memcpy(room.data(), start.data(), filled.made);
                start.remove_prefix(filled.made);
            } else {
                filled = fill(inflater, room.data(), room.size());
            }
            const std::size_t made = filled.made;
            hash.update({reinterpret_cast<const char*>(room.data()), made});
            TRY(target.made(made));
            done += made;
            if (filled.fault != nullptr) return damaged(filled.fault);
            if (!from_start && made < room.size()) {
                if (inflater.ended()) return damaged(FEWER_BYTES);
                if (file_ended) return damaged(STREAM_ENDS_EARLY);
                return false;
            }
        }
        return true;
    }

    // Whether the stream ends right after the content, nothing of the file after it: false while
    // more of the file is needed.
    Result<bool, LooseDamage> end(bool file_ended) {
        unsigned char extra = 0;
        const Filled filled = fill(inflater, &extra, 1);
        if (filled.made != 0) return damaged(MORE_BYTES);
        if (filled.fault != nullptr) return damaged(filled.fault);
        if (inflater.ended()) return true;
        if (file_ended) return damaged(STREAM_ENDS_EARLY);
        return false;
    }

    Result<std::optional<LooseHeader>, LooseDamage> feed(std::string_view piece) {
        const bool file_ended = piece.empty();
        if (step == Step::Ended && !file_ended) return damaged(DATA_FOLLOWS);
        inflater.give(piece);
        if (step == Step::Header) {
            const auto read = TRY(header_step(inflater, buffer, made, file_ended, file_size));
            if (!read) return std::optional<LooseHeader>();
            header = read->header;
            start = read->content_start;
            hash.update(read->header_text);
            TRY(target.start(header));
            step = Step::Content;
        }
        if (step == Step::Content) {
            if (!TRY(content(file_ended))) return std::optional<LooseHeader>();
            step = Step::End;
        }
        if (step == Step::End) {
            if (!TRY(end(file_ended))) return std::optional<LooseHeader>();
            if (inflater.input_left() != 0) return damaged(DATA_FOLLOWS);
            step = Step::Ended;
        }
        if (!file_ended) return std::optional<LooseHeader>();
        if (hash.finish() != id.bytes) return damaged("its content does not match its id");
        return std::optional(header);
    }

    std::uint64_t file_size;
    ObjectId id;
    LooseTarget& target;
    Inflater inflater;
    Step step = Step::Header;
    std::array<unsigned char, MAX_HEADER> buffer{};
    std::size_t made = 0;
    LooseHeader header;
    // The content inflated with the header, in `buffer`, not yet in the target's room.
    std::string_view start;
    std::size_t done = 0;
    Sha1 hash;
};

LooseObjectReader::LooseObjectReader(std::uint64_t file_size, const ObjectId& id,
                                     LooseTarget& target)
    : m_state(std::make_unique<State>(file_size, id, target)) {}

LooseObjectReader::~LooseObjectReader() = default;

Result<std::optional<LooseHeader>, LooseDamage> LooseObjectReader::feed(std::string_view piece) {
    if (!m_state->inflater.ready()) return damaged("out of memory");
    return m_state->feed(piece);
}

Result<LooseHeader, LooseDamage> read_loose_object(std::string_view file, const ObjectId& id,
                                                   const LooseSink& sink) {
    if (file.size() > std::numeric_limits<uInt>::max()) return damaged("out of memory");
    // The content straight into the room the sink gives for all of it.
    class Whole : public LooseTarget {
      public:
        explicit Whole(const LooseSink& sink) : m_sink(sink) {}
        Result<void, LooseDamage> start(const LooseHeader& header) override {
            m_room = static_cast<unsigned char*>(m_sink.allocate(m_sink.context, header.size));
            if (m_room == nullptr && header.size > 0) return damaged("out of memory");
            return Ok{};
        }
        std::span<unsigned char> room(std::size_t left) override {
            // In pieces zlib can count.
            return {m_room + m_done, std::min<std::size_t>(left, std::size_t{1} << 30)};
        }
        Result<void, LooseDamage> made(std::size_t count) override {
            m_done += count;
            return Ok{};
        }

      private:
        const LooseSink& m_sink;
        unsigned char* m_room = nullptr;
        std::size_t m_done = 0;
    } whole(sink);
    LooseObjectReader reader(file.size(), id, whole);
    if (const auto header = TRY(reader.feed(file))) return *header;
    return *TRY(reader.feed({}));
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
    state.inflater.give(piece);
    const auto read =
        TRY(header_step(state.inflater, state.buffer, state.made, piece.empty(), state.file_size));
    if (!read) return std::optional<LooseHeader>();
    return std::optional(read->header);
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

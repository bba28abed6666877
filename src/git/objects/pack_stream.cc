// Pack entries are "<type and size as a varint><base: an offset varint or an id><zlib stream>",
// back to back after a twelve-byte header; only the streams' own ends tell where entries end, so
// each is inflated (into a scratch buffer) to find the next.
#include "git/objects/pack_stream.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "git/objects/inflater.h"
#include "git/objects/mapped_file.h"

namespace tarvic::git {
namespace {

constexpr std::size_t PACK_HEADER = 12;
constexpr std::size_t BASE_ID = 20;
constexpr std::size_t CHECKSUM = 20;
// A varint longer than this holds more than 64 bits: no pack git writes has one.
constexpr std::size_t MAX_VARINT = 10;
constexpr int OFS_DELTA = 6;
constexpr int REF_DELTA = 7;

constexpr std::string_view PACK_ENDS = "the pack ends inside an object";

// An entry's header as read: its type, the size it claims, and a delta's base.
struct Header {
    int type = 0;
    std::uint64_t size = 0;
    std::uint64_t back = 0;
    std::string_view base_id;
};

enum class EntryRead { Read, Ended, Malformed };

class Reader {
  public:
    explicit Reader(std::string_view bytes, std::size_t at = PACK_HEADER)
        : m_bytes(bytes), m_at(at) {}

    // Reads one entry's header and base, moving past them.
    EntryRead entry_header(Header& header) {
        const auto first = next();
        if (!first) return EntryRead::Ended;
        header.type = (*first >> 4) & 7;
        if (header.type == 0 || header.type == 5) return EntryRead::Malformed;
        header.size = *first & 15;
        if ((*first & 0x80) != 0) {
            if (const EntryRead read = size_varint(header.size); read != EntryRead::Read) {
                return read;
            }
        }
        if (header.type == OFS_DELTA) return offset_varint(header.back);
        if (header.type == REF_DELTA) {
            if (m_bytes.size() - m_at < BASE_ID) return EntryRead::Ended;
            header.base_id = m_bytes.substr(m_at, BASE_ID);
            m_at += BASE_ID;
        }
        return EntryRead::Read;
    }

    std::size_t at() const { return m_at; }
    std::string_view rest() const { return m_bytes.substr(m_at); }
    void advance(std::size_t count) { m_at += count; }

  private:
    std::optional<std::uint8_t> next() {
        if (m_at >= m_bytes.size()) return std::nullopt;
        return static_cast<std::uint8_t>(m_bytes[m_at++]);
    }

    // The rest of the size after its first four bits: seven bits a byte, low ones first.
    EntryRead size_varint(std::uint64_t& size) {
        for (unsigned shift = 4; shift < 4 + 7 * MAX_VARINT; shift += 7) {
            const auto byte = next();
            if (!byte) return EntryRead::Ended;
            if (shift < 64) size |= std::uint64_t{*byte & 0x7fu} << shift;
            if ((*byte & 0x80) == 0) return EntryRead::Read;
        }
        return EntryRead::Malformed;
    }

    // An offset delta's distance back to its base: seven bits a byte, high ones first, each byte
    // after the first adding one to what came before it (git's encoding).
    EntryRead offset_varint(std::uint64_t& back) {
        for (std::size_t read = 0; read < MAX_VARINT; ++read) {
            const auto byte = next();
            if (!byte) return EntryRead::Ended;
            // A distance past 64 bits names no entry; wrapped, it would name another one.
            if (read > 0 && back > (UINT64_MAX >> 8)) return EntryRead::Malformed;
            back = read == 0 ? (*byte & 0x7fu) : ((back + 1) << 7) | (*byte & 0x7fu);
            if ((*byte & 0x80) == 0) return EntryRead::Read;
        }
        return EntryRead::Malformed;
    }

    std::string_view m_bytes;
    std::size_t m_at;
};

enum class Inflated { Whole, Cut, Failed };

// Inflates the stream at the start of `input`, the bytes it made counted in `made` and thrown
// away: Whole (with the bytes it took in `taken`), Cut where the input ends first, or Failed with
// zlib's message.
Inflated inflate_one(Inflater& inflater, std::string_view input, std::size_t& taken,
                     std::uint64_t& made, std::string& message) {
    if (!inflater.start(input)) return Inflated::Cut;
    std::array<Bytef, 16384> scratch;
    made = 0;
    for (;;) {
        const std::size_t piece = inflater.fill(scratch.data(), scratch.size());
        made += piece;
        if (inflater.ended()) {
            taken = input.size() - inflater.input_left();
            return Inflated::Whole;
        }
        const int failure = inflater.failure();
        if (failure == Z_DATA_ERROR || failure == Z_NEED_DICT || failure == Z_STREAM_ERROR) {
            // A stream that asks for a dictionary has no message of zlib's: libgit2's words.
            message =
                inflater.message() != nullptr ? inflater.message() : "unknown compression error";
            return Inflated::Failed;
        }
        if (failure != Z_OK || piece < scratch.size()) return Inflated::Cut;
    }
}

}  // namespace

namespace {

// The first entry of the pack `bytes` whose data fails to inflate (zlib's message), or, when
// `sizes`, inflates to another size than its header claims.
std::optional<std::string> first_damage(std::string_view bytes, bool sizes) {
    if (bytes.size() < PACK_HEADER || !bytes.starts_with("PACK")) return std::nullopt;
    const std::uint32_t version = big_endian32(bytes.data() + 4);
    if (version != 2 && version != 3) return std::nullopt;
    const std::uint32_t count = big_endian32(bytes.data() + 8);
    Inflater inflater;
    if (!inflater.ready()) return std::nullopt;
    Reader reader(bytes);
    Header header;
    for (std::uint32_t entry = 0; entry < count && reader.entry_header(header) == EntryRead::Read;
         ++entry) {
        std::size_t taken = 0;
        std::uint64_t made = 0;
        std::string message;
        const Inflated inflated = inflate_one(inflater, reader.rest(), taken, made, message);
        if (inflated == Inflated::Failed) return message;
        if (inflated != Inflated::Whole) break;
        if (sizes && made != header.size) {
            return made < header.size ? "an entry holds fewer bytes than its header claims"
                                      : "an entry holds more bytes than its header claims";
        }
        reader.advance(taken);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> first_inflate_failure(std::string_view bytes) {
    return first_damage(bytes, false);
}

std::optional<std::string> first_entry_damage(std::string_view bytes) {
    return first_damage(bytes, true);
}

ArrivingHeader arriving_header(std::string_view bytes) {
    Reader reader(bytes, 0);
    Header header;
    ArrivingHeader found;
    switch (reader.entry_header(header)) {
        case EntryRead::Ended:
            return found;
        case EntryRead::Malformed:
            found.read = ArrivingHeader::Read::Malformed;
            return found;
        case EntryRead::Read:
            break;
    }
    found.read = ArrivingHeader::Read::Whole;
    found.type = header.type;
    found.size = header.size;
    found.back = header.back;
    found.base_id = header.base_id;
    found.length = reader.at();
    return found;
}

namespace {

// The header of the entry at `offset` of the whole pack `bytes`, read by `reader`; the damage
// ("the pack ends inside an object", a malformed entry) where it cannot be.
std::optional<std::string> read_header(std::string_view bytes, std::uint64_t offset,
                                       std::optional<Reader>& reader, Header& header) {
    if (bytes.size() < PACK_HEADER) return std::string(PACK_HEADER_CUT);
    if (bytes.size() < PACK_HEADER + CHECKSUM || offset < PACK_HEADER ||
        offset >= bytes.size() - CHECKSUM) {
        return std::string(PACK_ENDS);
    }
    reader.emplace(bytes.substr(0, bytes.size() - CHECKSUM), static_cast<std::size_t>(offset));
    const EntryRead read = reader->entry_header(header);
    if (read == EntryRead::Ended) return std::string(PACK_ENDS);
    if (read != EntryRead::Read ||
        (header.type == OFS_DELTA && (header.back == 0 || header.back > offset))) {
        return "its pack entry is malformed";
    }
    return std::nullopt;
}

// A delta's base, from its header.
void name_base(const Header& header, std::uint64_t offset, EntryBase& base) {
    if (header.type == OFS_DELTA) base.base_offset = offset - header.back;
    if (header.type == REF_DELTA) base.base_id = header.base_id;
}

}  // namespace

std::optional<EntryHeader> entry_header(std::string_view bytes, std::uint64_t offset) {
    std::optional<Reader> reader;
    Header header;
    if (read_header(bytes, offset, reader, header)) return std::nullopt;
    EntryHeader found;
    found.type = header.type;
    found.size = header.size;
    found.data = reader->at();
    name_base(header, offset, found);
    return found;
}

EntryChecker::EntryChecker() : m_inflater(std::make_unique<Inflater>()) {}
EntryChecker::~EntryChecker() = default;

EntryCheck EntryChecker::check(std::string_view bytes, std::uint64_t offset) {
    EntryCheck found;
    std::optional<Reader> reader;
    Header header;
    found.damage = read_header(bytes, offset, reader, header);
    if (found.damage || !m_inflater->ready()) return found;
    std::size_t taken = 0;
    std::uint64_t made = 0;
    std::string message;
    const Inflated inflated = inflate_one(*m_inflater, reader->rest(), taken, made, message);
    if (inflated == Inflated::Cut) {
        found.damage = PACK_ENDS;
    } else if (inflated == Inflated::Failed) {
        found.damage = std::move(message);
    } else if (made != header.size) {
        found.damage = made < header.size ? "it holds fewer bytes than its header claims"
                                          : "it holds more bytes than its header claims";
    } else {
        found.type = header.type;
        found.size = header.size;
        found.data = reader->at();
        found.end = reader->at() + taken;
        name_base(header, offset, found);
    }
    return found;
}

EntryCheck check_entry(std::string_view bytes, std::uint64_t offset) {
    return EntryChecker().check(bytes, offset);
}

}  // namespace tarvic::git

// Pack entries are "<type and size as a varint><base: an offset varint or an id><zlib stream>",
// back to back after a twelve-byte header; only the streams' own ends tell where entries end, so
// each is inflated (into a scratch buffer) to find the next.
#include "git/pack_stream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "git/mapped_file.h"

namespace tarvic::git {
namespace {

constexpr std::size_t PACK_HEADER = 12;
constexpr std::size_t BASE_ID = 20;
// A varint longer than this holds more than 64 bits: no pack git writes has one.
constexpr std::size_t MAX_VARINT = 10;
constexpr int OFS_DELTA = 6;
constexpr int REF_DELTA = 7;

class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    // Moves past one entry's header and base; false where the bytes end or are no entry first.
    bool skip_entry_header() {
        const auto first = next();
        if (!first) return false;
        const int type = (*first >> 4) & 7;
        if (type == 0 || type == 5) return false;
        if ((*first & 0x80) != 0 && !skip_varint()) return false;
        if (type == OFS_DELTA) return skip_varint();
        if (type == REF_DELTA) {
            if (m_bytes.size() - m_at < BASE_ID) return false;
            m_at += BASE_ID;
        }
        return true;
    }

    std::string_view rest() const { return m_bytes.substr(m_at); }
    void advance(std::size_t count) { m_at += count; }

  private:
    std::optional<std::uint8_t> next() {
        if (m_at >= m_bytes.size()) return std::nullopt;
        return static_cast<std::uint8_t>(m_bytes[m_at++]);
    }

    // The bytes of a varint whose first byte is still to come.
    bool skip_varint() {
        for (std::size_t read = 0; read < MAX_VARINT; ++read) {
            const auto byte = next();
            if (!byte) return false;
            if ((*byte & 0x80) == 0) return true;
        }
        return false;
    }

    std::string_view m_bytes;
    std::size_t m_at = PACK_HEADER;
};

enum class Inflated { Whole, Cut, Failed };

// Inflates the stream at the start of `input`, the bytes it made thrown away: Whole (with the
// bytes it took in `taken`), Cut where the input ends first, or Failed with zlib's message.
Inflated inflate_one(z_stream& stream, std::string_view input, std::size_t& taken,
                     std::string& message) {
    if (inflateReset(&stream) != Z_OK) return Inflated::Cut;
    const std::size_t given = std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(given);
    std::array<Bytef, 16384> scratch{};
    for (;;) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int code = inflate(&stream, Z_NO_FLUSH);
        if (code == Z_STREAM_END) {
            taken = given - stream.avail_in;
            return Inflated::Whole;
        }
        if (code == Z_OK) continue;
        if (code == Z_DATA_ERROR || code == Z_NEED_DICT || code == Z_STREAM_ERROR) {
            // A stream that asks for a dictionary has no message of zlib's: libgit2's words.
            message = stream.msg != nullptr ? stream.msg : "unknown compression error";
            return Inflated::Failed;
        }
        return Inflated::Cut;
    }
}

}  // namespace

std::optional<std::string> first_inflate_failure(std::string_view bytes) {
    if (bytes.size() < PACK_HEADER || !bytes.starts_with("PACK")) return std::nullopt;
    const std::uint32_t version = big_endian32(bytes.data() + 4);
    if (version != 2 && version != 3) return std::nullopt;
    const std::uint32_t count = big_endian32(bytes.data() + 8);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    Reader reader(bytes);
    std::optional<std::string> failure;
    for (std::uint32_t entry = 0; entry < count && reader.skip_entry_header(); ++entry) {
        std::size_t taken = 0;
        std::string message;
        const Inflated inflated = inflate_one(stream, reader.rest(), taken, message);
        if (inflated == Inflated::Failed) failure = std::move(message);
        if (inflated != Inflated::Whole) break;
        reader.advance(taken);
    }
    inflateEnd(&stream);
    return failure;
}

}  // namespace tarvic::git

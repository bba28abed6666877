// The index goes out through a buffer of its own, hashed as it goes, its tables one after the
// other.
#include "git/fetch/pack_index_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "git/objects/sha1.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

// The tables are mostly four-byte values; gathered 64 KiB at a time, 16,384 of them share one
// write.
constexpr std::size_t INDEX_BUFFER = std::size_t{64} << 10;

// Bytes gathered for the file and hashed; the first failure of a write is kept, the rest of the
// bytes then dropped.
class IndexOut {
  public:
    explicit IndexOut(int fd) : m_fd(fd), m_buffer(std::make_unique<char[]>(INDEX_BUFFER)) {}

    // Hashed here, before buffering, so the checksum covers exactly what is put, in that order.
    void put(const void* bytes, std::size_t size) {
        m_sum.update({static_cast<const char*>(bytes), size});
        gather(bytes, size);
    }

    // Most significant byte first whatever the machine: 2 goes out as 00 00 00 02.
    void put32(std::uint32_t value) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
            static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        put(bytes, sizeof bytes);
    }

    // The index's checksum written after all before it: its value, or the first failure.
    Result<std::array<std::uint8_t, 20>, std::error_code> finish() {
        const auto sum = m_sum.finish();
        // Gathered rather than put: the hash is finished by now, and the checksum does not cover
        // itself.
        gather(sum.data(), sum.size());
        flush();
        if (m_error) return err(m_error);
        return sum;
    }

  private:
    void gather(const void* bytes, std::size_t size) {
        const auto* from = static_cast<const char*>(bytes);
        while (size > 0) {
            // Flushed only when more bytes wait for a full buffer, so at least one byte fits on
            // each pass.
            if (m_held == INDEX_BUFFER) flush();
            const std::size_t taken = std::min(size, INDEX_BUFFER - m_held);
            std::memcpy(m_buffer.get() + m_held, from, taken);
            m_held += taken;
            from += taken;
            size -= taken;
        }
    }

    void flush() {
        if (!m_error && m_held > 0) {
            if (auto written = platform::write_all(m_fd, {m_buffer.get(), m_held}); !written.ok()) {
                m_error = written.error();
            }
        }
        // Emptied even after a failure: a buffer left full would make `taken` zero and gather()
        // would loop for ever.
        m_held = 0;
    }

    int m_fd;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_held = 0;
    Sha1 m_sum;
    std::error_code m_error;
};

}  // namespace

Result<std::array<std::uint8_t, 20>, std::error_code> write_pack_index(
    int fd, std::span<const IndexedObject> objects,
    const std::array<std::uint8_t, 20>& pack_checksum, std::uint64_t largest_small) {
    IndexOut out(fd);
    out.put("\377tOc", 4);
    out.put32(2);
    // Each count is of the ids whose first byte is at most `first`, so the count runs on and is
    // not reset. Ids starting 00, 00 and 02 give 2, 2, 3, then 3 up to the last. This needs the
    // ids sorted.
    std::size_t counted = 0;
    for (unsigned first = 0; first < 256; ++first) {
        while (counted < objects.size() && objects[counted].id.bytes[0] == first) ++counted;
        out.put32(static_cast<std::uint32_t>(counted));
    }
    for (const IndexedObject& object : objects) out.put(object.id.bytes.data(), OBJECT_ID_SIZE);
    for (const IndexedObject& object : objects) out.put32(object.crc);
    // The next free place in the 64-bit table. With the default limit, offsets 12, 0x80000000 and
    // 0x90000000 are written as 12, 0x80000000 and 0x80000001: places 0 and 1 with the high bit
    // set.
    std::uint32_t large = 0;
    for (const IndexedObject& object : objects) {
        out.put32(object.offset > largest_small ? 0x80000000u | large++
                                                : static_cast<std::uint32_t>(object.offset));
    }
    for (const IndexedObject& object : objects) {
        // The same test and order as in the loop above, or the places given there would name other
        // offsets.
        if (object.offset <= largest_small) continue;
        out.put32(static_cast<std::uint32_t>(object.offset >> 32));
        out.put32(static_cast<std::uint32_t>(object.offset));
    }
    out.put(pack_checksum.data(), pack_checksum.size());
    return out.finish();
}

}  // namespace tarvic::git

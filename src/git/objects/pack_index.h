// A pack's index of version 2: "\377tOc", its version, a fanout of 256 counts, the sorted ids,
// their CRCs, their offsets (the high bit sending a large one to the table after them), and two
// checksums, the pack's and its own. Its structure is checked once, when it is read, so that
// every look-up after stays inside its bytes; only what a look-up needs of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "git/handles.h"
#include "git/objects/mapped_file.h"
#include "git/objects/sorted_ids.h"

namespace tarvic::git {

// Whether an index is taken for a pack that does not end in the checksum the index names: a pack
// cut short (anywhere, its header among it), or one whose last bytes were changed, whose entries
// may still be read up to where its bytes stop being the pack the index lists.
enum class PackChecksum { Matching, Any };

class PackIndex {
  public:
    // The index `index` of the pack `pack` (both whole, as their files hold them; the index's
    // bytes outlive what is read of them), where the two are as git writes them: an index of
    // version 2, its fanout never decreasing and ending at its count of objects, its size that
    // of its tables, of a pack of version 2 or 3 with the same count and (where `checksum` asks
    // for it) the checksum the index names; a pack taken with any checksum may end anywhere, its
    // header whole as far as it goes. None otherwise.
    static std::optional<PackIndex> read(std::string_view index, std::string_view pack,
                                         PackChecksum checksum = PackChecksum::Matching);

    std::uint32_t count() const { return m_count; }

    // The offset in the pack of the object whose id is the 20 bytes at `id`; none where the
    // index does not list it.
    std::optional<std::uint64_t> find(const std::uint8_t* id) const {
        const auto position = sorted_ids::find(m_data + FANOUT_AT, ids(), m_count, id);
        return position ? offset_of(*position) : std::nullopt;
    }

    // The offset of the object at `position` among the sorted ids; none where a large offset is
    // not in the table of them.
    std::optional<std::uint64_t> offset_of(std::uint32_t position) const {
        const std::uint32_t small = big_endian32(offsets() + std::size_t{position} * 4);
        if ((small & 0x80000000u) == 0) return small;
        const std::size_t large = small & 0x7fffffffu;
        if (large >= m_large_count) return std::nullopt;
        return big_endian64(offsets() + std::size_t{m_count} * 4 + large * 8);
    }

  private:
    static constexpr std::size_t FANOUT_AT = 8;
    static constexpr std::size_t IDS_AT = FANOUT_AT + 256 * 4;
    // An id and its CRC.
    static constexpr std::size_t ID_AND_CRC = OBJECT_ID_SIZE + 4;

    PackIndex(const std::uint8_t* data, std::uint32_t count, std::size_t large_count)
        : m_data(data), m_count(count), m_large_count(large_count) {}

    const std::uint8_t* ids() const { return m_data + IDS_AT; }
    const std::uint8_t* offsets() const { return ids() + std::size_t{m_count} * ID_AND_CRC; }

    const std::uint8_t* m_data;
    std::uint32_t m_count;
    // The entries of the table of large offsets.
    std::size_t m_large_count;
};

}  // namespace tarvic::git

// A pack's index written as git's index-pack writes it (version 2): "\377tOc" and the version, a
// fanout of 256 counts, the ids in order, their entries' CRC-32s, their offsets (those past 2 GiB
// in a table of 64-bit offsets after them, the 32-bit one naming its place there with its high
// bit set), the pack's checksum and the index's own. Every byte follows from the pack.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <system_error>

#include "base/result.h"
#include "git/handles.h"

namespace tarvic::git {

// An object of the pack: its id, the CRC-32 of its entry's bytes as the pack stores them, and
// where its entry starts.
struct IndexedObject {
    ObjectId id;
    std::uint32_t crc = 0;
    std::uint64_t offset = 0;
};

// Offsets above this go to the table of 64-bit offsets.
inline constexpr std::uint64_t LARGEST_SMALL_OFFSET = 0x7fffffff;

// Writes the index of the pack whose checksum is `pack_checksum` and whose objects are `objects`
// (sorted by id, no id twice) to `fd`: the index's checksum, or the system's error.
// `largest_small` is git index-pack's `--index-version=2,<offset>`.
Result<std::array<std::uint8_t, 20>, std::error_code> write_pack_index(
    int fd, std::span<const IndexedObject> objects,
    const std::array<std::uint8_t, 20>& pack_checksum,
    std::uint64_t largest_small = LARGEST_SMALL_OFFSET);

}  // namespace tarvic::git

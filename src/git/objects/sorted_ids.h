// Finding an object id in a sorted table of them, as git's pack indexes and commit-graph files
// keep them: 20 bytes each, narrowed first by a fanout of counts by first byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "git/objects/mapped_file.h"

namespace tarvic::git::sorted_ids {

// The position of the 20-byte id at `id` among the sorted ids at `ids`, searched between
// positions `low` and `high`; none where it is not there.
inline std::optional<std::uint32_t> find_between(const std::uint8_t* ids, std::uint32_t low,
                                                 std::uint32_t high, const std::uint8_t* id) {
    constexpr std::size_t ID_SIZE = 20;
    while (low < high) {
        const std::uint32_t middle = low + (high - low) / 2;
        const int order = std::memcmp(ids + std::size_t{middle} * ID_SIZE, id, ID_SIZE);
        if (order == 0) return middle;
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return std::nullopt;
}

// The position of `id` among the `count` sorted ids at `ids`, narrowed by `fanout` as a file
// holds it (256 big-endian counts of the ids up to each first byte); none where it is not listed.
inline std::optional<std::uint32_t> find(const std::uint8_t* fanout, const std::uint8_t* ids,
                                         std::uint32_t count, const std::uint8_t* id) {
    const std::uint32_t low = id[0] == 0 ? 0 : big_endian32(fanout + 4 * (id[0] - 1));
    const std::uint32_t high = std::min(big_endian32(fanout + 4 * id[0]), count);
    return find_between(ids, low, high, id);
}

}  // namespace tarvic::git::sorted_ids

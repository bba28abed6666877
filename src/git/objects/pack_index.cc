#include "git/objects/pack_index.h"

#include <algorithm>
#include <string>

namespace tarvic::git {
namespace {

constexpr std::size_t PACK_HEADER_BYTES = 12;

// Whether the pack's first bytes are the header of a pack of version 2 or 3 of `count` objects:
// whole, or (where `checksum` takes any, for a pack cut short) as far as the pack goes.
bool header_fits(std::string_view pack, std::uint32_t count, PackChecksum checksum) {
    if (pack.size() < PACK_HEADER_BYTES + OBJECT_ID_SIZE && checksum == PackChecksum::Matching) {
        return false;
    }
    const std::size_t present = std::min(pack.size(), PACK_HEADER_BYTES);
    std::string header("PACK\0\0\0\2", 8);
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(count >> shift);
    for (const char version : {'\2', '\3'}) {
        header[7] = version;
        if (pack.substr(0, present) == std::string_view(header).substr(0, present)) return true;
    }
    return false;
}

// The count the fanout at `fanout` ends at; none where it decreases anywhere.
std::optional<std::uint32_t> fanout_count(const char* fanout) {
    std::uint32_t below = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        const std::uint32_t next = big_endian32(fanout + 4 * k);
        if (next < below) return std::nullopt;
        below = next;
    }
    return below;
}

}  // namespace

std::optional<PackIndex> PackIndex::read(std::string_view index, std::string_view pack,
                                         PackChecksum checksum) {
    if (index.size() < IDS_AT + 2 * OBJECT_ID_SIZE ||
        index.substr(0, FANOUT_AT) != std::string_view("\377tOc\0\0\0\2", FANOUT_AT)) {
        return std::nullopt;
    }
    const auto count = fanout_count(index.data() + FANOUT_AT);
    if (!count) return std::nullopt;
    const std::size_t tables = IDS_AT + std::size_t{*count} * (ID_AND_CRC + 4);
    if (!header_fits(pack, *count, checksum) || index.size() < tables + 2 * OBJECT_ID_SIZE ||
        (index.size() - tables - 2 * OBJECT_ID_SIZE) % 8 != 0 ||
        (checksum == PackChecksum::Matching &&
         index.substr(index.size() - 2 * OBJECT_ID_SIZE, OBJECT_ID_SIZE) !=
             pack.substr(pack.size() - OBJECT_ID_SIZE))) {
        return std::nullopt;
    }
    return PackIndex(reinterpret_cast<const std::uint8_t*>(index.data()), *count,
                     (index.size() - tables - 2 * OBJECT_ID_SIZE) / 8);
}

}  // namespace tarvic::git

#include "git/objects/pack_index.h"

namespace tarvic::git {
namespace {

constexpr std::size_t PACK_HEADER_BYTES = 12;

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
        pack.size() < PACK_HEADER_BYTES + OBJECT_ID_SIZE ||
        index.substr(0, FANOUT_AT) != std::string_view("\377tOc\0\0\0\2", FANOUT_AT) ||
        pack.substr(0, 4) != "PACK") {
        return std::nullopt;
    }
    const auto count = fanout_count(index.data() + FANOUT_AT);
    if (!count) return std::nullopt;
    const std::uint32_t version = big_endian32(pack.data() + 4);
    const std::size_t tables = IDS_AT + std::size_t{*count} * (ID_AND_CRC + 4);
    if ((version != 2 && version != 3) || *count != big_endian32(pack.data() + 8) ||
        index.size() < tables + 2 * OBJECT_ID_SIZE ||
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

// What the indexer of a received pack records of its entries as they arrive, for the resolution
// of its deltas and the pack's index after: no entry's data is kept, only where it lies.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "git/handles.h"

namespace tarvic::git {

// Why a received pack could not be indexed: what origin sent (`Damage`, `text` the reason), the
// repository's own failure (`Here`: a file it could not write or read, libgit2's failure), or
// the fetch's own stop (`Stopped`: the progress callback's `code`).
struct IndexFailure {
    enum class Kind { Damage, Here, Stopped };
    Kind kind = Kind::Damage;
    std::string text;
    int code = -1;
};

inline constexpr int OFS_DELTA_ENTRY = 6;
inline constexpr int REF_DELTA_ENTRY = 7;

struct ReceivedEntry {
    std::uint64_t offset = 0;
    // The size its data inflates to, as its header claims and its stream was found to make.
    std::uint64_t size = 0;
    // An offset delta's base: the offset its distance names.
    std::uint64_t base = 0;
    // Of its bytes as stored: header and stream.
    std::uint32_t crc = 0;
    std::uint8_t header = 0;
    // 1 to 4 an object's, OFS_DELTA_ENTRY or REF_DELTA_ENTRY a delta's.
    std::uint8_t type = 0;
    // Whether `id` is known: an object's at once, a delta's once resolved.
    bool made = false;
    ObjectId id;

    bool is_delta() const { return type == OFS_DELTA_ENTRY || type == REF_DELTA_ENTRY; }
    std::uint64_t data() const { return offset + header; }
};

struct ReceivedPack {
    // In the order the pack holds them; objects added to a thin pack come last.
    std::vector<ReceivedEntry> entries;
    // Each reference delta's base id and the delta's place among the entries.
    std::vector<std::pair<ObjectId, std::uint32_t>> ref_bases;
    // Where the entries end and the pack's checksum starts.
    std::uint64_t end = 0;

    // Where the entry at `place` ends.
    std::uint64_t end_of(std::uint32_t place) const {
        return place + 1 < entries.size() ? entries[place + 1].offset : end;
    }
};

}  // namespace tarvic::git

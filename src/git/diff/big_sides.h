// Sides of a diff too large to read, or to hold beside another. libgit2 takes a file over its
// default `max_size` for binary by its size alone, when no attribute decides, and reads neither
// side; the counters here judge it the same way, from sizes known without reading (object
// headers, the working file's own). Below that limit a pair with a side over BIG_SIDE is read
// only in its turn, so that the threads of the process hold the two sides of at most one such
// pair at a time: a few large files changed at once then take the memory of the largest pair,
// not of all of them.
#pragma once

#include <cstdint>
#include <optional>

#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::diff {

class PackedBlobs;

// libgit2's default `max_size` of a diff's files (512 MiB): a side larger than this is binary.
inline constexpr std::uint64_t MAX_DIFF_SIZE = 536870912;
// A side larger than this is read only in its pair's turn.
inline constexpr std::uint64_t BIG_SIDE = std::uint64_t{64} << 20;

// Whether a pair with sides of these sizes (none: no such side) is binary by its size alone.
bool past_limit(std::optional<std::uint64_t> old_size, std::optional<std::uint64_t> new_size);

// Held while the sides of one pair are read and counted; where `big`, it first waits until no
// other thread holds a big pair. Whoever holds a big turn takes no other turn (and waits for no
// other work) before it lets it go.
class BigPairTurn {
  public:
    explicit BigPairTurn(bool big);
    ~BigPairTurn();
    BigPairTurn(const BigPairTurn&) = delete;
    BigPairTurn& operator=(const BigPairTurn&) = delete;

  private:
    bool m_big;
};

// Whether a pair with sides of these sizes is read only in its turn.
bool is_big_pair(std::optional<std::uint64_t> old_size, std::optional<std::uint64_t> new_size);

// The size of the blob `id`, nothing of its content read: from its pack entry in `packed`, else
// from the header the repository's object database reads (loose objects through the strict
// reader); none where neither tells it (a damaged or missing object, left to whoever reads it).
std::optional<std::uint64_t> blob_size(const Repository& repository, PackedBlobs& packed,
                                       const ObjectId& id);

}  // namespace tarvic::git::diff

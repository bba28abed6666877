// The deltas of a received pack made into objects once the pack is whole, as git's index-pack
// makes them: from each object stored whole, down the deltas on it, each object made from its
// base and hashed for its id. The pack is read with pread, a window at a time, never mapped;
// memory holds a base and the object being made from it, and the bases of a chain while a base
// still has other deltas to make (let go past a bound, as git's delta base cache does, and made
// again where needed from the nearest base still held). Of the deltas on one base, those with
// the fewest deltas on them are made first, so that the base is let go before the longest branch
// above it is climbed. A base is let go as soon as its last delta is made; a large object no
// delta is made from is hashed as its delta's instructions copy it, never made whole. A delta
// claiming an object larger than the machine's memory is damage, refused before any of it is
// made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "git/fetch/received_pack.h"

namespace tarvic::git {

class CheckedObjectHash;

// For tests: what a resolution held and made again.
struct ResolutionCounts {
    // The most bytes held at once: the bases kept, the object being made and its delta.
    std::size_t peak_held = 0;
    // The objects made again after they were let go.
    std::uint64_t made_again = 0;
};

// An object's bytes and what keeps them.
struct HeldBytes {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
};

class DeltaResolution {
  public:
    // Told of each delta made (`made` true, its id set in `pack`), and again every few mebibytes
    // a large object takes to make or hash (`made` false), so that a stop reaches it at once; a
    // failure it answers ends the resolution.
    using Told = std::function<std::optional<IndexFailure>(bool made)>;

    // The deltas of `pack`, whose file `fd` is (`path` its name in failures), hashed by `hash`;
    // `counts` (none, or kept by the caller) told what it held and made again.
    DeltaResolution(ReceivedPack& pack, int fd, std::string path, CheckedObjectHash& hash,
                    Told told, std::size_t base_bound = DEFAULT_BASE_BOUND,
                    ResolutionCounts* counts = nullptr);
    ~DeltaResolution();
    DeltaResolution(const DeltaResolution&) = delete;
    DeltaResolution& operator=(const DeltaResolution&) = delete;

    // Makes every delta the pack's own objects are bases of, down their chains. Deltas left
    // unmade have a base outside the pack, or none.
    std::optional<IndexFailure> from_pack();

    // The same from the object just added at the end of the pack's entries (a thin pack's base
    // from the repository), its bytes given.
    std::optional<IndexFailure> from_added(HeldBytes bytes);

    // The bases of a chain are kept up to this many bytes in all, beside the one in use.
    static constexpr std::size_t DEFAULT_BASE_BOUND = std::size_t{96} << 20;

    // A large object is inflated, made or hashed this many bytes at a time between two words
    // with the caller.
    static constexpr std::size_t TOLD_EVERY = std::size_t{8} << 20;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvic::git

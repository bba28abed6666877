// The deltas of a received pack made into objects once the pack is whole, as git's index-pack
// makes them: from each object stored whole, down the deltas on it, each object made from its
// base and hashed for its id. The pack is read with pread, a window at a time, never mapped;
// memory holds a base and the object being made from it, and the bases of a chain while a base
// still has other deltas to make (let go past a bound, as git's delta base cache does, and made
// again where needed). A base is let go as soon as its last delta is made; a large object no
// delta is made from is hashed as its delta's instructions copy it, never made whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "git/fetch/received_pack.h"

namespace tarvic::git {

class CheckedObjectHash;

// An object's bytes and what keeps them.
struct HeldBytes {
    std::shared_ptr<const void> owner;
    std::string_view bytes;
};

class DeltaResolution {
  public:
    // Told of each delta made (its id set in `pack`); a failure it answers ends the resolution.
    using Made = std::function<std::optional<IndexFailure>()>;

    // The deltas of `pack`, whose file `fd` is (`path` its name in failures), hashed by `hash`.
    DeltaResolution(ReceivedPack& pack, int fd, std::string path, CheckedObjectHash& hash,
                    Made made, std::size_t base_bound = DEFAULT_BASE_BOUND);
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

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace tarvic::git

// The writer of a received pack and its index, as git's index-pack writes them: the pack's bytes
// go to its file as they arrive, its entries are read as they arrive (each one's place, the CRC-32
// of its bytes, its kind, its base, and an object's id, hashed as its data inflates), and once
// the pack is whole its deltas are made from their bases (git/fetch/delta_resolution.h), the
// bases a thin pack leaves out added from the repository, and the index written. No entry is held
// whole while the pack arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/fetch/delta_resolution.h"
#include "git/fetch/pack_index_file.h"
#include "git/fetch/received_pack.h"

struct git_indexer_progress;
struct git_odb;

namespace tarvic::git {

class PackIndexer {
  public:
    // libgit2's progress callback: told the progress after the pack's header and after each
    // object, and every few mebibytes while a large one is inflated, made or hashed; a value
    // other than 0 stops the indexer (IndexFailure::Kind::Stopped, its code).
    using Progress = int (*)(const git_indexer_progress* stats, void* payload);

    struct Options {
        Progress progress = nullptr;
        void* payload = nullptr;
        // See write_pack_index and DeltaResolution.
        std::uint64_t largest_small_offset = LARGEST_SMALL_OFFSET;
        std::size_t base_bound = DeltaResolution::DEFAULT_BASE_BOUND;
        // zlib's level for the bases a thin pack leaves out, added to it: git's index-pack
        // deflates them at core.compression, its fastest where that is not set.
        int compression = 1;
        ResolutionCounts* counts = nullptr;
    };

    // An indexer writing into the folder `folder` (a pack folder), its pack's file made there
    // under a temporary name; the bases a thin pack leaves out are read from `odb`.
    static Result<std::unique_ptr<PackIndexer>, IndexFailure> open(
        const std::filesystem::path& folder, git_odb* odb, const Options& options);
    // Removes what it wrote unless it was committed.
    ~PackIndexer();
    PackIndexer(const PackIndexer&) = delete;
    PackIndexer& operator=(const PackIndexer&) = delete;

    // The next bytes of the pack; `stats` told the objects received and those whose ids are
    // known (total_objects, received_objects, indexed_objects; the others left as they are but
    // for their start at zero). The first failure is answered again by every call after it.
    Result<void, IndexFailure> append(std::string_view bytes, git_indexer_progress& stats);

    // The pack checked whole (its entries all there, its checksum theirs), its deltas made
    // (total_deltas, indexed_deltas and indexed_objects told as they are), a thin pack's bases
    // added (local_objects), the index written, and both files named after the pack's checksum:
    // "pack-{checksum}.pack" and ".idx".
    Result<void, IndexFailure> commit(git_indexer_progress& stats);

    // "pack-{checksum}", once committed.
    const std::string& name() const;

    struct State;

  private:
    explicit PackIndexer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace tarvic::git

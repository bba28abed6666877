// What a fetch from an origin on a local path takes, and the pack that brings it: the objects the
// wanted tips reach that the local object database lacks, each read through this program's own
// readers of the origin (git/fetch/checked_packs.h, and the strict loose reader for what no pack
// lists) and checked against its id, and sent as origin's packs store them where they can be (an
// entry whole, or a delta on an entry the pack sends too), as git's own fetch reuses what a pack
// stores: nothing deflated again that is stored deflated, and no delta searched for.
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "git/handles.h"

struct git_indexer_progress;
struct git_oid;
struct git_repository;

namespace tarvic {
class StopRequest;
}  // namespace tarvic

namespace tarvic::git {

class PackedObjects;

class OriginPack {
  public:
    // What is taken from `origin`, whose packs `readers` read (install_checked_packs), into the
    // repository `local`. Taking and writing end ("the fetch was cancelled") once `stop` is
    // requested, a large object's make within a few mebibytes.
    OriginPack(git_repository* origin, std::vector<std::shared_ptr<PackedObjects>> readers,
               git_repository* local, const StopRequest& stop);
    ~OriginPack();
    OriginPack(const OriginPack&) = delete;
    OriginPack& operator=(const OriginPack&) = delete;

    // The commits origin's history is cut at (a shallow clone's): their parents are not taken,
    // as origin does not hold them.
    void cut_at(std::unordered_set<ObjectId, ObjectIdHash> commits);

    // Takes the object `id` and all it reaches that the local database lacks: an object it holds
    // is taken to come with all it reaches, as git's fetch takes it, so that what is read of the
    // origin is what is new. Commits, trees and tags are read to follow what they name. Returns
    // libgit2's code: an object origin does not hold is its damage ("missing"), and one that
    // cannot be read its damage with the reason, each told to the damage watch under the
    // origin's name.
    int take(const git_oid& id);

    // Whether the local database holds `id`, or it was taken.
    bool held(const git_oid& id);

    // Writes what was taken as one pack into the local database, which indexes it as a fetched
    // pack (nothing where nothing was taken), its progress told in `stats` and to `progress` with
    // `payload` (libgit2's git_indexer_progress_cb; none: told to nothing), whose answer other
    // than 0 ends the write as the indexer's failure. Every object is read and checked against
    // its id before the pack is handed over whole; one that cannot be ends it as `take` does, and
    // nothing of the pack is kept. A large object is read, checked and written a piece at a time,
    // never held whole (but as a delta's base). Returns libgit2's code.
    int write(git_indexer_progress* stats,
              int (*progress)(const git_indexer_progress*, void*) = nullptr,
              void* payload = nullptr);

    struct State;

  private:
    std::unique_ptr<State> m_state;
};

}  // namespace tarvic::git

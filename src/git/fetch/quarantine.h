// Where a fetch receives what origin sends: a folder of its own beside the repository's objects,
// as git's quarantine of incoming objects, so that what is refused after the download leaves
// nothing behind and what is taken becomes visible all at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "git/errors.h"

struct git_repository;

namespace tarvic::git {

class Quarantine {
  public:
    // A backend of the object database of `repository` by which every pack written through it
    // lands in the quarantine, indexed as a fetched pack is: a folder
    // "tmp_objdir-incoming-XXXXXX" in the repository's objects folder (the name git's own
    // quarantine has, which `git gc` clears up after a process cut off), made when the first pack
    // arrives. The handle must be used for nothing else once the quarantine is gone.
    static Result<std::unique_ptr<Quarantine>, GitError> open(git_repository* repository);
    ~Quarantine();
    Quarantine(const Quarantine&) = delete;
    Quarantine& operator=(const Quarantine&) = delete;

    // The folder, an objects folder of its own (packs in "pack/"); none while no pack arrived.
    std::optional<std::filesystem::path> folder() const;

    // Why writing what arrived failed, where it did: `damage` where what origin sent cannot be
    // indexed (`text` the indexer's reason: zlib's, an entry that holds fewer bytes than its
    // header claims, a delta that does not apply to its base, missing delta bases), else the
    // repository's own failure (its folder or indexer could not be made, a write failed: the
    // system's text). A writer that
    // cannot start fails every write: libgit2 would otherwise hand the pack to its own backend,
    // which writes it straight into the pack folder.
    struct WriteFailure {
        bool damage = false;
        std::string text;
    };
    std::optional<WriteFailure> write_failure() const;

    // Moves each pack that arrived into the repository's pack folder, the pack before its index
    // (a pack is seen once its index is there); one held already is kept as it is. Each pack and
    // index is synced to the disk before it is moved, and the pack folder after the moves, so
    // that once this returns a stopped machine keeps what a reference may then name. Where a
    // sync or a move fails, what was moved is taken back, and the error is the system's.
    Result<void, GitError> move_in();

    struct State;

  private:
    explicit Quarantine(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

}  // namespace tarvic::git

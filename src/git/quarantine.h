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

    // zlib's reason why the pack written into it failed to inflate, where writing it failed so.
    std::optional<std::string> inflate_failure() const;

    // Moves each pack that arrived into the repository's pack folder, the pack before its index
    // (a pack is seen once its index is there); one held already is kept as it is.
    Result<void, GitError> move_in();

    struct State;

  private:
    explicit Quarantine(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

}  // namespace tarvic::git

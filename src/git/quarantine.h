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
    // A new folder "tmp_objdir-incoming-XXXXXX" in the objects folder of `repository` (the name
    // git's own quarantine has, which `git gc` clears up after a process cut off), and a backend
    // of the handle's object database by which every pack written through it lands there,
    // indexed as a fetched pack is. The handle must be used for nothing else once the quarantine
    // is gone.
    static Result<std::unique_ptr<Quarantine>, GitError> open(git_repository* repository);
    ~Quarantine();
    Quarantine(const Quarantine&) = delete;
    Quarantine& operator=(const Quarantine&) = delete;

    // The folder, an objects folder of its own: packs in "pack/".
    const std::filesystem::path& folder() const;

    // zlib's reason why the pack written into it failed to inflate, where writing it failed so.
    std::optional<std::string> inflate_failure() const;

    // Moves each pack that arrived into the repository's pack folder, the pack before its index
    // (a pack is seen once its index is there); one held already is kept as it is.
    Result<void, GitError> move_in();

    struct State;

  private:
    Quarantine(std::shared_ptr<State> state, std::filesystem::path objects)
        : m_state(std::move(state)), m_objects(std::move(objects)) {}

    std::shared_ptr<State> m_state;
    std::filesystem::path m_objects;
};

}  // namespace tarvic::git

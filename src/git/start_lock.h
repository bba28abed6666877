// One start-working or stop-working of an artifact at a time: the lock a start holds from before
// it makes the artifact's branch until its worktree is whole, so that two starts of a new
// artifact do not both make the branch and the loser fails on git's refusal of an existing one,
// and a stop holds for its whole run, so that it never removes or prunes what a start is making.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "git/errors.h"
#include "platform/fd.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::worktree {

// The commands that take the lock; the holder writes its own into the lock file.
inline constexpr std::string_view START_WORKING = "start-working";
inline constexpr std::string_view STOP_WORKING = "stop-working";

// The artifact's start lock: "{common git directory}/tarvic-starting/{id}", held with flock and
// removed by its holder as it lets go, so that no file stays behind per artifact ever started.
class StartLock {
  public:
    // Takes the lock at once for `command` (START_WORKING or STOP_WORKING). Fails as Unknown with
    // checkout_mark::under_way_text naming the command the holder wrote (start-working while it
    // has written none yet) while another process holds it, or with "Failed to lock '{path}':
    // {reason}".
    static Result<StartLock, GitRemoteError> take(const Repository& repository,
                                                  std::string_view artifact_id,
                                                  std::string_view command);

    StartLock(StartLock&&) noexcept = default;
    StartLock& operator=(StartLock&&) = delete;
    ~StartLock();

  private:
    StartLock(std::filesystem::path path, platform::Fd fd)
        : m_path(std::move(path)), m_fd(std::move(fd)) {}

    std::filesystem::path m_path;
    platform::Fd m_fd;
};

}  // namespace tarvic::git::worktree

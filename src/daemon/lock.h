// The daemon's lifetime lock: an exclusive flock(2) on a file in the data directory, held from
// before the pid file is written until the process ends, so that one daemon runs at a time.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "daemon/sys.h"
#include "platform/fd.h"

namespace tarvic::daemon {

class LifetimeLock {
  public:
    // The lock when it was free; none when another process holds it; an error when the lock file
    // cannot be opened (or is not a regular file).
    static Result<std::optional<LifetimeLock>, sys::IoError> try_acquire(
        const std::filesystem::path& path);

  private:
    explicit LifetimeLock(platform::Fd fd) : m_fd(std::move(fd)) {}
    platform::Fd m_fd;
};

}  // namespace tarvic::daemon

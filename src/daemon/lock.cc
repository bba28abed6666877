// The lifetime lock on flock(2): released by the kernel when the daemon's process ends, however
// it ends.
#include "daemon/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fd.h"

namespace tarvic::daemon {

Result<std::optional<LifetimeLock>, sys::IoError> LifetimeLock::try_acquire(
    const std::filesystem::path& path) {
    platform::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return err(sys::IoError::last());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err(sys::IoError::last());
    if (!S_ISREG(st.st_mode)) return err(sys::IoError::from_errno(EINVAL));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<LifetimeLock>();
        return err(sys::IoError::last());
    }
    return std::optional<LifetimeLock>(LifetimeLock(std::move(fd)));
}

}  // namespace tarvic::daemon

// Descriptor ownership and creation. close(2) is never retried: Linux releases the descriptor
// even when close reports EINTR, and a retry could close one another thread just opened.
#include "platform/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace tarvic::platform {

void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

Result<void, std::error_code> Fd::close() {
    if (m_fd < 0) return Ok{};
    const int closed = ::close(std::exchange(m_fd, -1));
    if (closed != 0 && errno != EINTR) return err(last_error());
    return Ok{};
}

Result<Fd, std::error_code> open_fd(const std::filesystem::path& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return Fd(fd);
        // Opening a FIFO or a device can block and be interrupted.
        if (errno != EINTR) return err(last_error());
    }
}

Result<Pipe, std::error_code> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(last_error());
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool keep_as(int fd, int target) {
    if (fd != target) return ::dup2(fd, target) == target;
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

// glibc's closefrom: close_range(2), or each descriptor /proc/self/fd lists where the kernel
// refuses that.
void close_from(int first) { ::closefrom(first); }

}  // namespace tarvic::platform

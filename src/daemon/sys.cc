// Descriptor ownership, system error texts and the eventfd notifier.
#include "daemon/sys.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tarvic::daemon::sys {

IoError IoError::from_errno(int code) { return IoError{code, std::strerror(code)}; }

IoError IoError::last() { return from_errno(errno); }

void UniqueFd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

Result<Notifier, IoError> Notifier::create() {
    UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.valid()) return err(IoError::last());
    return Notifier(std::move(fd));
}

void Notifier::notify() const {
    const std::uint64_t one = 1;
    // A full counter (never reached) or EINTR leaves it readable, which is all that matters.
    [[maybe_unused]] ssize_t n = ::write(m_fd.get(), &one, sizeof one);
}

void Notifier::clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(m_fd.get(), &count, sizeof count);
}

}  // namespace tarvic::daemon::sys

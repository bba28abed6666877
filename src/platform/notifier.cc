// The eventfd notifier.
#include "platform/notifier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/error.h"

namespace tarvic::platform {

Result<Notifier, std::error_code> Notifier::create() {
    Fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.valid()) return err(last_error());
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

}  // namespace tarvic::platform

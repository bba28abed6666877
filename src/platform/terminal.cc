// Terminal calls: isatty, TIOCGWINSZ and termios.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.h"

namespace tarvic::platform {

namespace {

// Reads and changes a descriptor's terminal state through system calls. Entering raw mode saves
// the current attributes before changing a copy, and the returned object holds the saved set until
// restore(), assignment or destruction writes it back. Attribute changes in both directions go
// through one loop that resumes after EINTR.
Result<void, std::error_code> set_attributes(int fd, const termios& attributes) {
    while (::tcsetattr(fd, TCSANOW, &attributes) != 0) {
        if (errno != EINTR) return err(last_error());
    }
    return Ok{};
}

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<WindowSize> window_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return WindowSize{size.ws_col, size.ws_row};
}

Result<RawMode, std::error_code> RawMode::enter(int fd) {
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return err(last_error());
    termios raw = saved;
    ::cfmakeraw(&raw);
    TRY(set_attributes(fd, raw));
    return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_saved(other.m_saved) {}

RawMode& RawMode::operator=(RawMode&& other) noexcept {
    if (this != &other) {
        (void)restore();
        m_fd = std::exchange(other.m_fd, -1);
        m_saved = other.m_saved;
    }
    return *this;
}

RawMode::~RawMode() { (void)restore(); }

Result<void, std::error_code> RawMode::restore() {
    if (m_fd < 0) return Ok{};
    // The descriptor is given up before the call, so a failed restore is reported once and not
    // tried again by the destructor.
    return set_attributes(std::exchange(m_fd, -1), m_saved);
}

}  // namespace tarvic::platform

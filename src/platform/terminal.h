// Terminal attributes and window size: whether a descriptor is a terminal, its size, and raw
// mode entered and left again.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <system_error>

#include "base/result.h"

namespace tarvic::platform {

bool is_terminal(int fd);

struct WindowSize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The terminal's size; none when `fd` is no terminal or the terminal reports no columns.
std::optional<WindowSize> window_size(int fd);

// A terminal switched to raw mode (cfmakeraw): bytes pass both ways as they are, arriving one at a
// time as typed, with no echo, no line editing, no signals from keys and no output processing. The
// attributes it had before are put back by restore() or, failing that, on destruction. Move-only.
class RawMode {
  public:
    static Result<RawMode, std::error_code> enter(int fd);
    RawMode(RawMode&& other) noexcept;
    RawMode& operator=(RawMode&& other) noexcept;
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode();

    // Puts the saved attributes back; later calls do nothing.
    Result<void, std::error_code> restore();

  private:
    RawMode(int fd, const termios& saved) : m_fd(fd), m_saved(saved) {}
    int m_fd = -1;  // -1 once restored
    termios m_saved{};
};

}  // namespace tarvic::platform

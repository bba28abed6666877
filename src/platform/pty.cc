// Pseudo-terminal pairs through posix_openpt.
#include "platform/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/error.h"

namespace tarvic::platform {

Result<Pty, std::error_code> open_pty(WindowSize size) {
    // O_NOCTTY keeps the pair from becoming this process's own controlling terminal.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return err(last_error());
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return err(last_error());
    char name[128];
    // ptsname_r returns its error number, so the error is built from that value, not from errno.
    if (const int failed = ::ptsname_r(master.get(), name, sizeof name); failed != 0) {
        return err(errno_code(failed));
    }
    // Set before the path is handed out, so a child sees this size from its start.
    TRY(set_pty_size(master.get(), size));
    return Pty{std::move(master), std::filesystem::path(name)};
}

Result<void, std::error_code> set_pty_size(int master, WindowSize size) {
    winsize ws{};
    // {100, 30} means 100 columns and 30 rows; stty size prints "30 100".
    ws.ws_col = size.cols;
    ws.ws_row = size.rows;
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return err(last_error());
    return Ok{};
}

}  // namespace tarvic::platform

// Pseudo-terminals: a new pair's master side and the path of its slave side, for a child started
// with Command::terminal, and the window size the pair reports to the program.
#pragma once

#include <filesystem>
#include <system_error>

#include "base/result.h"
#include "platform/fd.h"
#include "platform/terminal.h"

namespace tarvic::platform {

struct Pty {
    // Read for the program's output, written for its input; close-on-exec.
    Fd master;
    std::filesystem::path slave_path;
};

// A new pair of `size`, its slave side unlocked and not opened here: once the child that opened
// it has ended (and nothing else holds it), reading the master fails with EIO.
Result<Pty, std::error_code> open_pty(WindowSize size);

// Sets the size the program sees (TIOCSWINSZ, pixel sizes 0); the program gets SIGWINCH.
Result<void, std::error_code> set_pty_size(int master, WindowSize size);

}  // namespace tarvic::platform

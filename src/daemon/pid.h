// The pid file that names the running daemon: written atomically by the daemon, read by clients
// that want to know whether a daemon lives before they start one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.h"
#include "daemon/sys.h"

namespace tarvic::daemon::pid {

using Pid = std::uint32_t;

// Writes this process's id in decimal (no line end) to "<path>.tmp" with "pid" replaced by
// "pid.tmp" (one left there before is replaced), syncs it, then renames it over `path`.
Result<void, sys::IoError> write_pid_file(const std::filesystem::path& path);

// The id in the file: decimal digits with an optional "+", white space around them ignored, at
// most 4294967295. A missing, unreadable or malformed file gives none.
std::optional<Pid> read_pid_file(const std::filesystem::path& path);

// Whether process `pid` runs this program: its executable's path contains "tarvic-cli" or ends
// with "/tarvic".
bool is_tarvic_process(Pid pid);

// Whether process `pid` exists, may be signalled by us and runs this program.
bool is_live_daemon(Pid pid);

// The id in the pid file when it names a live daemon. A file naming a process that is gone or is
// not this program is removed (only when it is still the file that was read); an unreadable or
// malformed one stays.
std::optional<Pid> check_running(const std::filesystem::path& path);

}  // namespace tarvic::daemon::pid

// Where the daemon and its clients find each other: the socket, the pid file and the lifetime
// lock in the per-user data directory, and the log file in the per-user state directory. Every
// call reads the environment anew.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "daemon/sys.h"

namespace tarvic::daemon::paths {

// The per-user data directory ($XDG_DATA_HOME/com.tarvic.app). With no home directory at all the
// process stops with "could not determine home directory".
std::filesystem::path data_dir();
// The per-user log directory ($XDG_STATE_HOME/com.tarvic.app), under the same rule.
std::filesystem::path log_dir();

std::filesystem::path socket_path();  // daemon.sock
std::filesystem::path pid_path();     // daemon.pid
std::filesystem::path lock_path();    // daemon.lock, held by the running daemon
std::filesystem::path log_path();     // daemon.log

// Creates the data directory (mode 0700, missing ancestors too) and then the log directory;
// existing ones are left as they are. Returns the first failure.
Result<void, sys::IoError> ensure_dirs();

}  // namespace tarvic::daemon::paths

// The whole life of the per-user daemon: claim its files, listen on its socket, serve every
// verified connection on a thread of its own, and stop cleanly on Shutdown, SIGTERM or SIGINT.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "daemon/handler.h"

namespace tarvic::daemon::server {

struct Options {
    // Log to standard output as well.
    bool foreground = false;
    // Install the log sink (a caller that has its own, such as a test, says no).
    bool setup_logging = true;
    // Stop on SIGTERM and SIGINT.
    bool handle_signals = true;
    // Raise the soft limit of open files to the hard one; sessions get the limit the daemon
    // started with (a test keeps its own).
    bool raise_open_files = false;
    std::chrono::milliseconds heartbeat_interval{30'000};
    // Between the stop and the removal of the files, for streams to get their Goodbye.
    std::chrono::milliseconds exit_pause{250};
    // The request table; base_handlers() when not given.
    std::function<RequestHandlers()> handlers;
    // Called once the socket listens, with the state every connection shares (for tests).
    std::function<void(DaemonState&)> on_listening;
};

// Runs the daemon until it is told to stop; the error text of a failed start-up otherwise, such
// as "Daemon is already running (PID {}). Use `tarvic daemon restart` to restart it.".
Result<void, std::string> run(const Options& options);

// `daemon run`: closes every descriptor past the standard streams, all of them inherited (the
// command has opened none of its own that lasts before it gets here), then run() with the
// standard options.
Result<void, std::string> run(bool foreground);

// Removes the pid file (a failure is ignored) and logs "Cleaned up PID file".
void cleanup(const std::filesystem::path& pid_path);

}  // namespace tarvic::daemon::server

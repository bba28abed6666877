// The `daemon` routines of the main body: run the daemon, report its status, restart it and show
// the end of its log.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::cli::daemon_control {

using commands::CliError;

// Runs the daemon until it stops, then ends the process with status 0 (its connection threads
// may still be running). A failed start-up is CliError::Parse with its text.
Result<void, CliError> handle_run(bool foreground);

// Prints whether a daemon answers (never starts one) and, if so, its version, uptime and clients.
Result<void, CliError> handle_status();

// Asks a running daemon to shut down, then starts a new one and reports its version.
Result<void, CliError> handle_restart();

// Prints the last `lines` lines of the daemon's log file under a header.
Result<void, CliError> handle_logs(std::size_t lines);

}  // namespace tarvic::cli::daemon_control

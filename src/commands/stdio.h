// Writing to standard output and standard error in full, with write failures reported.
#pragma once

#include <signal.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::commands {

// Writes all of `text`; on failure (a closed pipe, a full disk) the system's message. A write to
// a closed pipe fails with EPIPE instead of ending the process.
Result<void, std::string> write_stdout(std::string_view text);
Result<void, std::string> write_stderr(std::string_view text);

// Prints a command's result to standard output; a failed write is CliError::Io.
Result<void, CliError> print(std::string_view text);

// Blocks SIGPIPE on this thread while alive, so that a write to a closed pipe fails with EPIPE
// instead of ending the process; a SIGPIPE raised meanwhile is discarded. The process's signal
// disposition, which children would inherit, is left alone.
class SigpipeGuard {
  public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_was_pending = false;
    bool m_blocked = false;
};

// Flushes the C streams, for exits that skip the normal shutdown; false when a write failed.
bool flush_standard_streams();

}  // namespace tarvic::commands

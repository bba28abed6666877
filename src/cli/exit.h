// Ending the process from anywhere: after flushing the standard streams, without running the
// destructors of objects that worker threads may still be using.
#pragma once

#include <string_view>

namespace tarvic::cli {

// Flushes standard output and standard error, then ends the process with `status` at once.
[[noreturn]] void exit_process(int status);

// The status of a fatal stop.
inline constexpr int FATAL_STATUS = 101;

// Writes `message` and a newline to standard error and ends the process with FATAL_STATUS.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tarvic::cli

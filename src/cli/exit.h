// Ending the process from anywhere: after flushing the standard streams, without running the
// destructors of objects that worker threads may still be using; and the last resort for what
// nothing else caught.
#pragma once

#include <functional>
#include <string_view>

namespace tarvic::cli {

// Flushes standard output and standard error, then ends the process with `status` at once.
[[noreturn]] void exit_process(int status);

// The status of a fatal stop.
inline constexpr int FATAL_STATUS = 101;

// Writes `message` and a newline to standard error and ends the process with FATAL_STATUS.
[[noreturn]] void fatal(std::string_view message);

// Makes std::terminate (an exception that escapes a thread, a throw from a noexcept function)
// write "Fatal error: {what}" and end the process with FATAL_STATUS instead of aborting.
void install_last_resort();

// Runs `body` and gives back its status; an exception that escapes it is a fatal stop with
// "Fatal error: {what}".
int run_guarded(const std::function<int()>& body);

}  // namespace tarvic::cli

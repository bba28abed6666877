// Immediate process exits. _exit skips static destructors and atexit handlers, which would race
// with worker threads that are still running.
#include "cli/exit.h"

#include <unistd.h>

#include <exception>
#include <string>

#include "commands/stdio.h"

namespace tarvic::cli {

namespace {

constexpr std::string_view FATAL_PREFIX = "Fatal error: ";

// The text of the exception being handled.
std::string describe_current() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

[[noreturn]] void on_terminate() {
    // Nothing here may throw again; the standard streams are left unflushed, since the thread
    // that failed may hold their locks.
    const std::string what = std::current_exception()
                                 ? describe_current()
                                 : std::string("terminate called without an active exception");
    (void)commands::write_stderr(std::string(FATAL_PREFIX) + what + "\n");
    ::_exit(FATAL_STATUS);
}

}  // namespace

void exit_process(int status) {
    commands::flush_standard_streams();
    ::_exit(status);
}

void fatal(std::string_view message) {
    (void)commands::write_stderr(std::string(message) + "\n");
    exit_process(FATAL_STATUS);
}

void install_last_resort() { std::set_terminate(on_terminate); }

int run_guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (...) {
        fatal(std::string(FATAL_PREFIX) + describe_current());
    }
}

}  // namespace tarvic::cli

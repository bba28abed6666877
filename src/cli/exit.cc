// Immediate process exits. _exit skips static destructors and atexit handlers, which would race
// with worker threads that are still running.
#include "cli/exit.h"

#include <unistd.h>

#include <string>

#include "commands/stdio.h"

namespace tarvic::cli {

void exit_process(int status) {
    commands::flush_standard_streams();
    ::_exit(status);
}

void fatal(std::string_view message) {
    (void)commands::write_stderr(std::string(message) + "\n");
    exit_process(FATAL_STATUS);
}

}  // namespace tarvic::cli

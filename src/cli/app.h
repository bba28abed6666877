// The main body of the program: route the parsed command, turn its outcome into the process's
// exit, and stop with a fatal error rather than die silently on what nothing else caught.
#pragma once

#include "cli/cli.h"
#include "cli/route.h"

namespace tarvic::platform {
class LazyRuntime;
}
namespace tarvic::commands {
class Connection;
}

namespace tarvic::cli {

// Takes the colour decision, then prints the start-up banner when no command was given, else runs
// the command's route. The runtime is built, and the database opened, only if the route asks for
// it.
RouteResult run_command(Cli& cli, platform::LazyRuntime& runtime, commands::Connection& database);

// Maps the outcome to the exit status. Success and cancellation release the runtime and give 0
// (1 when standard output cannot be flushed); any other error writes "Error: {}" to standard
// error and gives 1 without waiting for spawned tasks. Either way a connection the command wrote
// through is closed first.
int exit_status(const RouteResult& outcome, platform::LazyRuntime& runtime,
                commands::Connection& database);

// The whole program from the command line to the end of the process, under the last-resort
// handlers (exit.h): the process ends with the exit status once the standard streams are flushed,
// or with FATAL_STATUS and the message of an exception that escapes.
[[noreturn]] void run_program(int argc, char** argv);

}  // namespace tarvic::cli

// The main body of the program: start the runtime, route the parsed command, and turn its
// outcome into the process's exit.
#pragma once

#include <memory>

#include "cli/cli.h"
#include "cli/route.h"
#include "cli/runtime.h"

namespace tarvic::cli {

// Builds the runtime; a failure is a fatal stop with "Failed building the Runtime: {}".
std::unique_ptr<Runtime> start_runtime();

// Takes the colour decision, then prints the start-up banner when no command was given, else runs
// the command's route.
RouteResult run_command(Cli& cli, Runtime& runtime);

// Maps the outcome to the exit status. Success and cancellation release the runtime and give 0
// (1 when standard output cannot be flushed); any other error writes "Error: {}" to standard
// error and ends the process with status 1 at once, without waiting for spawned tasks.
int exit_status(const RouteResult& outcome, std::unique_ptr<Runtime> runtime);

}  // namespace tarvic::cli

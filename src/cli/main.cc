// Program entry: start the runtime, parse the command line, route the command, exit.
#include "cli/app.h"

int main(int argc, char** argv) {
    using namespace tarvic::cli;
    std::unique_ptr<Runtime> runtime = start_runtime();
    Cli cli = Cli::parse(argc, argv);
    const RouteResult outcome = run_command(cli, *runtime);
    return exit_status(outcome, std::move(runtime));
}

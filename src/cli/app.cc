// Routing by the command table and the exit statuses of the whole program.
#include "cli/app.h"

#include "cli/banner.h"
#include "cli/colors.h"
#include "cli/exit.h"
#include "commands/stdio.h"

namespace tarvic::cli {

std::unique_ptr<Runtime> start_runtime() {
    auto runtime = Runtime::build();
    if (!runtime.ok()) fatal("Failed building the Runtime: " + runtime.error());
    return std::move(runtime).value();
}

RouteResult run_command(Cli& cli, Runtime& runtime) {
    colors::apply_to_process();
    if (!cli.subcommand) {
        auto printed = banner::print_banner();
        if (!printed.ok()) return err(RouteError(std::move(printed).error()));
        return Ok{};
    }
    const RouteContext context{cli.output, cli.project, cli.non_interactive, runtime};
    Commands& command = *cli.subcommand;
    return command_table()[command.kind.index()]->run(command, context);
}

int exit_status(const RouteResult& outcome, std::unique_ptr<Runtime> runtime) {
    if (!outcome.ok() && !outcome.error().is_cancelled()) {
        (void)commands::write_stderr("Error: " + outcome.error().message() + "\n");
        exit_process(1);
    }
    runtime.reset();
    if (!commands::flush_standard_streams()) {
        (void)commands::write_stderr(
            "Error: " + commands::CliError::io("failed to flush standard output").message() + "\n");
        return 1;
    }
    return 0;
}

}  // namespace tarvic::cli

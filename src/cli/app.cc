// Routing by the command table and the exit statuses of the whole program.
#include "cli/app.h"

#include "cli/banner.h"
#include "cli/colors.h"
#include "cli/exit.h"
#include "commands/context.h"
#include "commands/stdio.h"
#include "platform/runtime.h"

namespace tarvic::cli {

RouteResult run_command(Cli& cli, platform::LazyRuntime& runtime, commands::Connection& database) {
    colors::apply_to_process();
    if (!cli.subcommand) {
        auto printed = banner::print_banner();
        if (!printed.ok()) return err(RouteError(std::move(printed).error()));
        return Ok{};
    }
    const RouteContext context{cli.output, cli.project, cli.non_interactive, runtime, database};
    Commands& command = *cli.subcommand;
    return command_table()[command.kind.index()]->run(command, context);
}

int exit_status(const RouteResult& outcome, platform::LazyRuntime& runtime,
                commands::Connection& database) {
    database.close_if_written();
    if (!outcome.ok() && !outcome.error().is_cancelled()) {
        (void)commands::write_stderr("Error: " + outcome.error().message() + "\n");
        return 1;
    }
    if (platform::Runtime* built = runtime.built()) built->shutdown();
    if (!commands::flush_standard_streams()) {
        (void)commands::write_stderr(
            "Error: " + commands::CliError::io("failed to flush standard output").message() + "\n");
        return 1;
    }
    return 0;
}

void run_program(int argc, char** argv) {
    install_last_resort();
    platform::LazyRuntime runtime;
    commands::Connection database;
    const int status = run_guarded([&] {
        Cli cli = Cli::parse(argc, argv);
        const RouteResult outcome = run_command(cli, runtime, database);
        return exit_status(outcome, runtime, database);
    });
    // Every command that returns ends here, its output flushed: what it still holds (the runtime
    // after a failure, a database connection it only read through, caches, the allocator's
    // memory) is released by the system at once rather than freed piece by piece first, and no
    // static destructor runs beside a thread still at work.
    exit_process(status);
}

}  // namespace tarvic::cli

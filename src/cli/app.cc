// Routing by the command table and the exit statuses of the whole program.
#include "cli/app.h"

#include "cli/banner.h"
#include "cli/colors.h"
#include "cli/exit.h"
#include "commands/stdio.h"
#include "db/connection.h"
#include "platform/runtime.h"

namespace tarvic::cli {

RouteResult run_command(Cli& cli, platform::LazyRuntime& runtime) {
    colors::apply_to_process();
    if (!cli.subcommand) {
        auto printed = banner::print_banner();
        if (!printed.ok()) return err(RouteError(std::move(printed).error()));
        return Ok{};
    }
    const RouteContext context{cli.output, cli.project, cli.non_interactive, runtime};
    Commands& command = *cli.subcommand;
    // These commands end the process right after they are done: a database connection of theirs
    // that changed nothing is left to that end rather than closed (db/connection.h). Servers, the
    // daemon and the commands that can run long keep closing theirs.
    if (std::holds_alternative<Commands::Version>(command.kind) ||
        std::holds_alternative<Commands::Artifact>(command.kind) ||
        std::holds_alternative<Commands::Comment>(command.kind) ||
        std::holds_alternative<Commands::Template>(command.kind) ||
        std::holds_alternative<Commands::NotifyHook>(command.kind)) {
        db::leave_unchanged_connections_to_exit();
    }
    return command_table()[command.kind.index()]->run(command, context);
}

int exit_status(const RouteResult& outcome, platform::LazyRuntime& runtime) {
    if (!outcome.ok() && !outcome.error().is_cancelled()) {
        (void)commands::write_stderr("Error: " + outcome.error().message() + "\n");
        exit_process(1);
    }
    if (platform::Runtime* built = runtime.built()) built->shutdown();
    if (!commands::flush_standard_streams()) {
        (void)commands::write_stderr(
            "Error: " + commands::CliError::io("failed to flush standard output").message() + "\n");
        return 1;
    }
    return 0;
}

int run_program(int argc, char** argv) {
    install_last_resort();
    return run_guarded([&] {
        platform::LazyRuntime runtime;
        Cli cli = Cli::parse(argc, argv);
        const RouteResult outcome = run_command(cli, runtime);
        return exit_status(outcome, runtime);
    });
}

}  // namespace tarvic::cli

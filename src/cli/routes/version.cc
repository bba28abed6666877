// The `version` command: prints the program's name and version.
#include "cli/routes/version.h"

#include "cli/args/command.h"
#include "cli/program.h"
#include "cli/routes/commands.h"
#include "commands/stdio.h"

namespace tarvic::cli {
namespace {

// Supplies the `version` command as three functions bundled in one descriptor: a grammar that
// declares no arguments, a conversion that ignores the matches, and a runner that leaves its
// inputs unread and prints one line.
args::Command version_grammar() { return args::Command("version").about("Print the CLI version"); }

Result<Commands, std::string> convert(args::Matches&) { return Commands{VersionCommand{}}; }

RouteResult run(Commands&, const RouteContext&) { return run_version_command(); }

}  // namespace

RouteResult run_version_command() {
    auto printed =
        commands::print(std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) + "\n");
    // A failed write to standard output fails the route too.
    if (!printed.ok()) return err(RouteError(std::move(printed).error()));
    return Ok{};
}

const CommandDescriptor VERSION_COMMAND{version_grammar, convert, run};

}  // namespace tarvic::cli

// The `version` command: prints the program's name and version.
#include "cli/commands/version.h"

#include "cli/args/command.h"
#include "cli/commands/commands.h"
#include "cli/program.h"
#include "cli/stdio.h"

namespace tarvic::cli {
namespace {

// Supplies the grammar, conversion and run step of a command that takes no arguments and prints
// one line.
args::Command version_grammar() { return args::Command("version").about("Print the CLI version"); }

// Nothing is read from the matches, so this conversion cannot fail.
Result<Commands, std::string> convert(args::Matches&) { return Commands{VersionCommand{}}; }

RouteResult run(Commands&, const RouteContext&) { return run_version_command(); }

}  // namespace

RouteResult run_version_command() {
    auto printed = print(std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION) + "\n");
    // A failed write becomes the command's own error instead of passing as success.
    if (!printed.ok()) return err(RouteError(std::move(printed).error()));
    return Ok{};
}

const CommandDescriptor VERSION_COMMAND{version_grammar, convert, run};

}  // namespace tarvic::cli

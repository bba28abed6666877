// CommandDescriptor: one top-level command of the table: its grammar, the conversion of its
// matches into the command value, and its route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/route.h"

namespace tarvic::cli {

namespace args {
class Arg;
class Command;
class Matches;
}  // namespace args

struct Commands;

struct CommandDescriptor {
    // The command word with its about text, arguments and subcommands.
    args::Command (*grammar)();
    // The matches of this command (its own values and its matched subcommand) into a Commands
    // value, or the conversion's message.
    Result<Commands, std::string> (*convert)(args::Matches& matches);
    // Runs the command.
    RouteResult (*run)(Commands& command, const RouteContext& context);
    // The command with the subcommand named `word` alone below it; none when no subcommand has
    // that name. A command line that names a subcommand is parsed the same by it as by the whole
    // grammar, which a group of many subcommands takes most of a short command's time to build.
    // Null for a command that always builds its whole grammar.
    std::optional<args::Command> (*narrowed)(std::string_view word) = nullptr;
};

}  // namespace tarvic::cli

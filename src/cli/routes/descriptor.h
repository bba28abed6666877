// CommandDescriptor: one top-level command of the table: its grammar, the conversion of its
// matches into the command value, and its route.
#pragma once

#include <string>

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
};

}  // namespace tarvic::cli

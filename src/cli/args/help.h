// Help pages, usage lines and usage-error texts rendered from a grammar description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/args/command.h"

namespace tarvic::cli::args {

// A command as reached from the root: the words that name it in usage lines and the global
// arguments it inherits from the commands above it.
struct CommandPath {
    const Command* command = nullptr;
    std::string usage_name;  // "tarvic artifact get"
    std::vector<const Arg*> inherited;
    bool is_root = false;
    // The parser's own `help` subcommand, whose page lists no options.
    bool is_help_command = false;

    // Every argument of the command followed by the inherited ones.
    std::vector<const Arg*> all_args() const;
    // The path of a subcommand of this command.
    CommandPath child(const Command& sub) const;
};

// The description of the parser's own `help` subcommand, added to every group.
const Command& help_subcommand();

// "tarvic artifact get [OPTIONS] [ID]" (without the "Usage: " title).
std::string render_usage(const CommandPath& path);

// The help page. The long form shows the long description and puts each argument's help on its
// own lines; it is used only for commands that have a long description.
std::string render_help(const CommandPath& path, bool long_form);

// "error: {message}", an optional tip, the usage line and the pointer to --help.
std::string render_usage_error(std::string_view message, std::string_view tip,
                               const CommandPath& path);

}  // namespace tarvic::cli::args

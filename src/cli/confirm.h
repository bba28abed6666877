// The yes/no question of the command line, asked on the terminal with "no" as the default answer.
#pragma once

#include <string_view>

#include "commands/prompts.h"

namespace tarvic::cli::prompt {

// Writes "{question} [y/N] " to standard error and reads one line from standard input: "y" or
// "yes" in any case is Yes; anything else, an empty line, end of input or a read error is No.
// Standard input or standard error not being a terminal gives NoTerminal without asking.
commands::Answer confirm(std::string_view question);

// The refusal shown when a question cannot be asked.
inline constexpr std::string_view NO_TERMINAL_MESSAGE =
    "Cannot ask for confirmation without a terminal. Pass --yes or --non-interactive.";

}  // namespace tarvic::cli::prompt

// What a handler may ask of the person at the terminal, handed in by the front end that calls it:
// the command line asks on its own terminal; a front end without one runs the handlers
// non-interactively, and they never ask.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::commands {

// The answer to a yes/no question; NoTerminal when it could not be asked at all.
enum class Answer { Yes, No, NoTerminal };

// Asks a person a yes/no question.
using Confirm = std::function<Answer(std::string_view question)>;
// Opens the person's editor on a seed text; gives back the saved text.
using Editor = std::function<Result<std::string, CliError>(std::string_view seed)>;

}  // namespace tarvic::commands

// Asking a Menu on the terminal: drawn on standard error, driven by keys from standard input.
#pragma once

#include <cstddef>
#include <optional>

#include "base/result.h"
#include "cli/sessions/menu.h"

namespace tarvic::cli::sessions {

enum class PromptFailure {
    NoTerminal,  // standard input or standard error is not a terminal
    Io,          // reading the keys or drawing failed
};

// The index of the option chosen, or none when the person cancelled (Escape, Ctrl-C, end of
// input). The menu is erased afterwards; a choice leaves "? {message} {option}" behind.
Result<std::optional<std::size_t>, PromptFailure> ask(Menu& menu);

}  // namespace tarvic::cli::sessions

// The last step of every project-command dispatcher: print the handler's text exactly as
// returned, or hand its error back to the main body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "cli/route.h"
#include "commands/error.h"
#include "commands/stdio.h"

namespace tarvic::cli {

inline std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

inline RouteResult print_handler_text(commands::HandlerResult text) {
    if (!text.ok()) return err(std::move(text).error());
    TRY(commands::print(*text));
    return Ok{};
}

// The same with a line feed after the text, as the git commands of an artifact print theirs.
inline RouteResult print_handler_line(commands::HandlerResult text) {
    if (!text.ok()) return err(std::move(text).error());
    TRY(commands::print(*text + "\n"));
    return Ok{};
}

}  // namespace tarvic::cli

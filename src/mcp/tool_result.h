// How a tool's outcome reaches the agent: a success text or an error text, the compact error
// object with its stable codes, and the mapping of the command handlers' errors onto it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::mcp {

// What a tool method yields: the text of its success, or its error text.
using ToolOutcome = Result<std::string, std::string>;

// {"error":{"code":…,"message":…}} as compact JSON, without a trailing newline.
std::string tool_error(std::string_view code, std::string_view message);

// The error text of a handler's failure; a JSON-valued error is its own compact text.
std::string cli_error_to_tool_error(const commands::CliError& error);

// The handler's error or the handler's text.
ToolOutcome from_handler(Result<std::string, commands::CliError> result);

// The text value of the top-level "artifact_id" of a JSON object text; none for anything else.
std::optional<std::string> parse_resolved_artifact_id(std::string_view text);

// The text value of a top-level key of a JSON object text; none for anything else.
std::optional<std::string> top_level_text(std::string_view text, std::string_view key);

// The "tools/call" result object for an outcome: one text content, "isError" set for an error.
std::string tool_result_json(const ToolOutcome& outcome);

}  // namespace tarvic::mcp

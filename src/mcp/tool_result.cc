// Tool results and error texts.
#include "mcp/tool_result.h"

#include "base/json.h"
#include "base/json_text.h"
#include "base/value.h"

namespace tarvic::mcp {

using commands::CliError;

// Turns what tools and command handlers return into the text a client receives.
// `cli_error_to_tool_error` maps each command error to a code and message, which `tool_error`
// writes as a small JSON object; `from_handler` applies this to a handler's result, and
// `tool_result_json` wraps the final text for the answer. Errors travel as finished JSON text in
// the error half of a result, so later steps pass them on without parsing them.
std::string tool_error(std::string_view code, std::string_view message) {
    std::string out = "{\"error\":{\"code\":";
    json::append_quoted(out, code);
    out += ",\"message\":";
    json::append_quoted(out, message);
    out += "}}";
    return out;
}

std::string cli_error_to_tool_error(const CliError& error) {
    const std::string& p = error.payload();
    // There is no default case: a kind not listed leaves the switch and becomes the `parse_error`
    // at the end.
    switch (error.kind()) {
        case CliError::Kind::Json:
            // The payload goes out unchanged, without the wrapping that the other kinds get.
            return p;
        case CliError::Kind::ProjectNotFound:
            return tool_error("project_not_found",
                              "No Tarvic project found at the configured path.");
        case CliError::Kind::ArtifactNotFound:
            // With payload `A-1` the message reads "Artifact 'A-1' not found. Check the ID and try
            // again."
            return tool_error("artifact_not_found",
                              "Artifact '" + p + "' not found. Check the ID and try again.");
        case CliError::Kind::InvalidField:
            return tool_error("validation_error", "Invalid field values:\n" + p);
        case CliError::Kind::Io:
            return tool_error("io_error", p);
        case CliError::Kind::Parse:
            return tool_error("parse_error", p);
        case CliError::Kind::Database:
            return tool_error("database_error", p);
        case CliError::Kind::Cancelled:
            return tool_error("cancelled", "Operation cancelled.");
        case CliError::Kind::Edit:
            return tool_error("edit_error", p);
        case CliError::Kind::TemplateNotFound:
            return tool_error("template_not_found",
                              "Template '" + p + "' not found. Check the name and try again.");
        case CliError::Kind::TemplateInUse:
            return tool_error("template_in_use", p);
        case CliError::Kind::TemplateAlreadyExists:
            return tool_error("template_already_exists", "Template already exists.");
        case CliError::Kind::ActionNotFound:
            return tool_error("action_not_found",
                              "Action '" + p + "' not found. Check the name and try again.");
        case CliError::Kind::ActionAlreadyExists:
            return tool_error("action_already_exists", "Action already exists.");
        case CliError::Kind::PipelineNotFound:
            return tool_error("pipeline_not_found",
                              "Pipeline '" + p + "' not found. Check the id and try again.");
        case CliError::Kind::PipelineAlreadyExists:
            return tool_error("pipeline_already_exists", "Pipeline already exists.");
        case CliError::Kind::Daemon:
            return tool_error("daemon_error", p);
        case CliError::Kind::EditorFailed:
            // Uses the error's full message where most cases use the payload.
            return tool_error("editor_failed", error.message());
    }
    return tool_error("parse_error", error.message());
}

ToolOutcome from_handler(Result<std::string, CliError> result) {
    if (!result.ok()) return err(cli_error_to_tool_error(result.error()));
    return std::move(result).value();
}

// Gives nothing for text that is not JSON, is not an object, lacks the key or holds another type
// there, and does not tell these apart. For the key `artifact_id`, `{"artifact_id":7}` gives
// nothing and `{"artifact_id":"7"}` gives `7`.
std::optional<std::string> top_level_text(std::string_view text, std::string_view key) {
    auto value = json::parse(text);
    if (!value.ok() || !value->is_map()) return std::nullopt;
    const Value* member = value->find(key);
    if (!member || !member->is_string()) return std::nullopt;
    return member->as_string();
}

std::optional<std::string> parse_resolved_artifact_id(std::string_view text) {
    return top_level_text(text, "artifact_id");
}

// The text is quoted as a JSON string even when it is JSON itself, so a client must parse it a
// second time to read an error's code. The value `done` gives
// `{"content":[{"type":"text","text":"done"}],"isError":false}`.
std::string tool_result_json(const ToolOutcome& outcome) {
    std::string out = "{\"content\":[{\"type\":\"text\",\"text\":";
    json::append_quoted(out, outcome.ok() ? outcome.value() : outcome.error());
    out += "}],\"isError\":";
    out += outcome.ok() ? "false" : "true";
    out += "}";
    return out;
}

}  // namespace tarvic::mcp

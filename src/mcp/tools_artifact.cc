// The artifact tools: create, get, update, body edit, delete and search, each a thin adapter over
// the artifact handler with JSON output.
#include "commands/artifact.h"
#include "core/query.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace tarvic::mcp::tools {
namespace {

namespace handlers = commands::artifact;
using commands::OutputFormat;

// Applies only when a search gives no limit; a limit that is given goes through unchanged, 0
// included.
constexpr std::uint32_t DEFAULT_LIMIT = 50;

// The handlers never ask for an editor or a confirmation here: every call is non-interactive.
Result<commands::EditedText, commands::CliError> no_editor(std::string_view) {
    // Failing here ends the call with an error instead of waiting for input that no one can type.
    return err(commands::CliError::parse("Content is required in non-interactive mode."));
}
// Yes lets a delete go through, since nobody is there to answer a question.
commands::Answer no_confirm(std::string_view) { return commands::Answer::Yes; }

// "key=value" for each entry, in the order given.
std::vector<std::string> field_assignments(const std::optional<TextMap>& fields) {
    std::vector<std::string> out;
    // No map and an empty map both give an empty list.
    if (!fields) return out;
    out.reserve(fields->size());
    // Nothing is escaped: the key `status` with the value `a=b` gives `status=a=b`, which splits
    // correctly only at the first `=`.
    for (const auto& [key, value] : *fields) out.push_back(key + "=" + value);
    return out;
}

}  // namespace

// `template_type` and `title` are required and dereferenced untested. `body` may be absent, and a
// handler that then asks for an editor gets the error of no_editor.
ToolOutcome artifact_create(const TarvicServer& server, const Params& params) {
    const auto store = TRY(server.load_project_provider());
    return from_handler(
        handlers::handle_create(*params.text("template_type"), *params.text("title"),
                                field_assignments(params.map("fields")), params.text("body"), false,
                                OutputFormat::Json, store, no_editor));
}

ToolOutcome artifact_get(const TarvicServer& server, const Params& params) {
    // An `id` that is left out is still handed to the server to resolve. TRY returns at once on
    // failure, so the store is loaded only for a resolved id.
    const std::string id = TRY(server.resolve_artifact_id_or_err(params.text("id")));
    const auto store = TRY(server.load_project_provider());
    return from_handler(handlers::handle_get(id, OutputFormat::Json, store));
}

ToolOutcome artifact_update(const TarvicServer& server, const Params& params) {
    const std::optional<TextMap> fields = params.map("fields");
    const std::optional<std::string> body = params.text("body");
    // An update with nothing to change is refused before the id is resolved or the store loaded.
    // An empty `fields` map counts as nothing, but a `body` that is given counts even when its
    // text is empty.
    if (!body && (!fields || fields->empty())) {
        return err(
            tool_error("validation_error", "At least one of `fields` or `body` must be provided."));
    }
    const std::string id = TRY(server.resolve_artifact_id_or_err(params.text("id")));
    const auto store = TRY(server.load_project_provider());
    return from_handler(handlers::handle_update(id, field_assignments(fields), body, false, false,
                                                OutputFormat::Json, store, no_editor));
}

ToolOutcome artifact_body_edit(const TarvicServer& server, const Params& params) {
    const std::string id = TRY(server.resolve_artifact_id_or_err(params.text("id")));
    const auto store = TRY(server.load_project_provider());
    // The two strings are required, unlike `id`, and are dereferenced without a test.
    return from_handler(
        handlers::handle_body_edit(id, *params.text("old_string"), *params.text("new_string"),
                                   params.flag("replace_all"), OutputFormat::Json, store));
}

ToolOutcome artifact_delete(const TarvicServer& server, const Params& params) {
    const std::string id = TRY(server.resolve_artifact_id_or_err(params.text("id")));
    const auto store = TRY(server.load_project_provider());
    // The delete handler also needs the comment store and the second of the discovered paths. All
    // of them are obtained before it runs, so a failure in any of these steps returns with the
    // handler never called.
    auto comments = TRY(server.load_comment_provider());
    const auto paths = TRY(server.discover_paths());
    // TRY unwraps the result first, so a failed delete returns here and is never announced.
    std::string text = TRY(from_handler(handlers::handle_delete(
        id, true, false, OutputFormat::Json, store, comments, paths.second, no_confirm)));
    // The id goes in twice: once as the thing that changed and once as the artifact it concerns,
    // which here are the same.
    server.spawn_publish("artifact", "deleted", id, id);
    return text;
}

ToolOutcome artifact_search(const TarvicServer& server, const Params& params) {
    const auto store = TRY(server.load_project_provider());
    ArtifactQuery query;
    query.artifact_type = params.text("template_type");
    query.query = params.text("query");
    // Without `field_filters` the query keeps its default field values, so no filter is added
    // here.
    if (auto filters = params.map("field_filters")) query.field_values = std::move(*filters);
    // A call with only `offset` 50 gets the default limit of 50 and so asks for the second fifty
    // matches.
    query.offset = params.u32("offset").value_or(0);
    query.limit = params.u32("limit").value_or(DEFAULT_LIMIT);
    return from_handler(handlers::handle_search(query, OutputFormat::Json, store));
}

}  // namespace tarvic::mcp::tools

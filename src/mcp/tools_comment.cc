// The comment tools: list, add, reply, claim and resolve review threads through the project's
// comment store; the changing ones announce the change afterwards.
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "commands/comment.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace tarvic::mcp::tools {
namespace {

namespace handlers = commands::comment;
using commands::OutputFormat;

// Stands in for a missing `author` in both add and reply; an author that is given is used as it
// is.
constexpr std::string_view DEFAULT_AUTHOR = "mcp-agent";

// The thread's artifact before the change; a failed lookup counts as none.
std::optional<std::string> thread_artifact(CommentProvider& store, std::string_view comment_id) {
    auto artifact = store.artifact_id_for_comment(comment_id);
    // The lookup serves only the notification, so its failure does not stop the tool; the later
    // store call decides what becomes of a bad id.
    if (!artifact.ok()) return std::nullopt;
    return std::move(artifact).value();
}

// Whether the user withdrew the thread; a thread that cannot be read is left to the handler.
bool is_cancelled(CommentProvider& store, std::string_view comment_id) {
    auto thread = store.get_comment(comment_id);
    // The order matters: the thread may be read only once ok() has held.
    return thread.ok() && thread->cancelled_at.has_value();
}

// The argument must bring its own closing punctuation, because the fixed ending follows after a
// space: "Do not retry;" becomes "Do not retry; stop work on this thread."
std::string cancelled_error(std::string_view what_not_to_do) {
    return tool_error("comment_cancelled", "This comment was cancelled by the user (Nevermind). " +
                                               std::string(what_not_to_do) +
                                               " stop work on this thread.");
}

// The store reports errors as plain text. Wrapping the text in a CliError lets it go through the
// same conversion to a tool error that CLI errors use.
std::string store_error(std::string text) {
    return cli_error_to_tool_error(commands::CliError::parse(std::move(text)));
}

}  // namespace

ToolOutcome comment_list(const TarvicServer& server, const Params& params) {
    auto store = TRY(server.load_comment_provider());
    const std::optional<std::string> artifact_id = params.text("artifact_id");
    std::optional<std::string_view> filter;
    // The filter is a view into `artifact_id`, which must therefore stay alive until the handler
    // returns. Without an artifact the filter stays empty and the handler gets none.
    if (artifact_id) filter = *artifact_id;
    return from_handler(handlers::handle_list(store, filter, OutputFormat::Json));
}

ToolOutcome comment_add(const TarvicServer& server, const Params& params) {
    const std::string artifact_id =
        TRY(server.resolve_artifact_id_or_err(params.text("artifact_id")));
    auto store = TRY(server.load_comment_provider());
    const std::string author = params.text("author").value_or(std::string(DEFAULT_AUTHOR));
    // A failed add returns from this TRY, before anything is announced.
    std::string text =
        TRY(from_handler(handlers::handle_add(store, artifact_id, *params.text("body"), author,
                                              CommentOrigin::Agent, OutputFormat::Json)));
    // The new comment's id is known only from the handler's JSON, so it is read back from the
    // top-level `comment_id`. If it is not found there, the comment has still been added, so an
    // empty id is published rather than an error returned.
    server.spawn_publish("comment", "created", top_level_text(text, "comment_id").value_or(""),
                         artifact_id);
    return text;
}

ToolOutcome comment_reply(const TarvicServer& server, const Params& params) {
    auto store = TRY(server.load_comment_provider());
    const std::string comment_id = *params.text("comment_id");
    const std::optional<std::string> artifact_id = thread_artifact(store, comment_id);
    // The check comes before the handler, so nothing is posted to a thread the user withdrew. A
    // thread that cannot be read passes the check, and the handler then gives the answer.
    if (is_cancelled(store, comment_id)) {
        return err(cancelled_error("Do not post a reply;"));
    }
    const std::string author = params.text("author").value_or(std::string(DEFAULT_AUTHOR));
    std::string text =
        TRY(from_handler(handlers::handle_reply(store, comment_id, *params.text("body"), author,
                                                CommentOrigin::Agent, OutputFormat::Json)));
    // One reply gives two notifications, one for the reply and one for its thread. Both carry the
    // thread's id, not an id of the new reply.
    server.spawn_publish("reply", "created", comment_id, artifact_id);
    server.spawn_publish("comment", "updated", comment_id, artifact_id);
    return text;
}

// This tool works on the store directly instead of through a handler, so it converts the store's
// errors and builds the JSON answer itself.
ToolOutcome comment_claim(const TarvicServer& server, const Params& params) {
    auto store = TRY(server.load_comment_provider());
    const std::string comment_id = *params.text("comment_id");
    const std::optional<std::string> artifact_id = thread_artifact(store, comment_id);
    if (is_cancelled(store, comment_id)) return err(cancelled_error("Do not retry;"));
    const std::optional<std::string> note = params.text("note");
    std::optional<std::string_view> note_view;
    // The view points into `note`, which must outlive the set_processing call. No note is passed
    // on as an empty optional, which differs from an empty text.
    if (note) note_view = *note;
    auto claimed = store.set_processing(comment_id, *params.text("session_id"), note_view);
    if (!claimed.ok()) return err(store_error(std::move(claimed).error()));
    // The thread is read again so that the answer shows it as it stands after the claim, not as
    // the cancellation check saw it.
    auto thread = store.get_comment(comment_id);
    if (!thread.ok()) return err(store_error(std::move(thread).error()));
    // nlohmann::json keeps object keys sorted, so the order stays claimed, comment, status however
    // the entries are written here.
    const nlohmann::json result = {
        {"claimed", true}, {"comment", to_json_value(*thread)}, {"status", "ok"}};
    std::string text = json::dump_pretty(result) + "\n";
    server.spawn_publish("comment", "updated", comment_id, artifact_id);
    return text;
}

ToolOutcome comment_resolve(const TarvicServer& server, const Params& params) {
    auto store = TRY(server.load_comment_provider());
    const std::string comment_id = *params.text("comment_id");
    // The artifact is looked up before the handler runs, so the notification does not depend on
    // how the thread can be read once it is resolved. Unlike reply and claim, there is no check
    // for a cancelled thread.
    const std::optional<std::string> artifact_id = thread_artifact(store, comment_id);
    std::string text =
        TRY(from_handler(handlers::handle_resolve(store, comment_id, OutputFormat::Json)));
    server.spawn_publish("comment", "resolved", comment_id, artifact_id);
    return text;
}

}  // namespace tarvic::mcp::tools

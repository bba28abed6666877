// Comment handlers over the CommentProvider interface.
#include "commands/comment.h"

#include "commands/display/comment.h"
#include "commands/stdio.h"

namespace tarvic::commands::comment {
namespace {

namespace view = display::comment;

// Carries out the comment commands by filling in a thread or reply, passing it to the
// CommentProvider and rendering the result. Each handler calls the store before it renders, and
// TRY_MAP returns early with the store's error text wrapped by this function, so a failed change
// is never reported as done. The handlers keep no state of their own; time comes from the caller's
// clock.
CliError store_error(std::string text) { return CliError::parse(std::move(text)); }

}  // namespace

HandlerResult handle_add(CommentProvider& store, std::string_view artifact_id,
                         std::string_view body, std::string_view author, CommentOrigin origin,
                         OutputFormat format, const Clock& clock) {
    CommentThread thread;
    thread.id = generate_comment_id(author, clock);
    thread.artifact_id = std::string(artifact_id);
    thread.author = std::string(author);
    thread.timestamp = clock.now();
    thread.state = CommentState::Open;
    thread.comment_type = CommentType::ArtifactDocument;
    thread.text = std::string(body);
    thread.origin = origin;
    // The report uses the id the store returns, not the one generated above.
    const std::string id = TRY_MAP(store.add_comment(thread), store_error);
    return view::render_added(artifact_id, id, format);
}

HandlerResult handle_list(CommentProvider& store, std::optional<std::string_view> artifact_id,
                          OutputFormat format) {
    // An absent artifact id is handed on as it is, leaving its meaning to the store.
    std::vector<CommentThread> threads = TRY_MAP(store.list_comments(artifact_id), store_error);
    return view::render_list(threads, format);
}

HandlerResult handle_reply(CommentProvider& store, std::string_view comment_id,
                           std::string_view body, std::string_view author, CommentOrigin origin,
                           OutputFormat format, const Clock& clock) {
    CommentReply reply;
    reply.id = generate_reply_id(author, clock);
    reply.author = std::string(author);
    reply.text = std::string(body);
    reply.timestamp = clock.now();
    reply.origin = origin;
    const std::string id = TRY_MAP(store.add_reply(comment_id, reply), store_error);
    // Only an agent's reply clears the processing mark, and only once the reply is stored, so a
    // failed reply leaves the mark in place.
    if (origin == CommentOrigin::Agent) {
        auto cleared = store.clear_processing(comment_id);
        // A failure here is only a warning: the reply already exists, and returning an error would
        // make it look as if it had not been added.
        if (!cleared.ok()) {
            (void)write_stderr("[tarvic] Failed to clear processing_by on '" +
                               std::string(comment_id) + "': " + cleared.error() + "\n");
        }
    }
    return view::render_replied(comment_id, id, format);
}

HandlerResult handle_delete(CommentProvider& store, std::string_view comment_id,
                            OutputFormat format) {
    TRY_MAP(store.delete_comment(comment_id), store_error);
    return view::render_deleted(comment_id, format);
}

HandlerResult handle_resolve(CommentProvider& store, std::string_view comment_id,
                             OutputFormat format) {
    // Resolving changes the state of the thread and does not call for its deletion.
    TRY_MAP(store.set_comment_state(comment_id, CommentState::Resolved), store_error);
    return view::render_resolved(comment_id, format);
}

}  // namespace tarvic::commands::comment

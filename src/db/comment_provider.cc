// The comment store: each operation through a CommentDb view or one statement of its catalogue.
#include "db/comment_provider.h"

#include "db/comments.h"

namespace tarvic::db {

namespace {

// A DbError becomes its message, unchanged.
template <class T>
CommentResult<T> as_text(DbResult<T>&& result) {
    // The error keeps nothing but its message here, so callers of the provider can tell failures
    // apart by text alone. A change to a DbError message therefore changes what they see.
    if (!result) return err(std::move(result).error().message());
    // A void result has no value to move out, so success has to be built afresh as Ok{}. The
    // branch is chosen at compile time, which lets one template serve both kinds of operation.
    if constexpr (std::is_void_v<T>) {
        return Ok{};
    } else {
        return std::move(result).value();
    }
}

// Flattens a listing to its threads: the id beside each thread is dropped and the order of
// listing.comments is kept. The threads are moved out, so the listing must not be used afterwards;
// an empty listing gives an empty vector.
std::vector<CommentThread> threads_of(ArtifactComments&& listing) {
    std::vector<CommentThread> threads;
    threads.reserve(listing.comments.size());
    for (auto& [id, thread] : listing.comments) threads.push_back(std::move(thread));
    return threads;
}

// Runs a delete for one id and turns "nothing deleted" into an error. The caller builds `missing`
// in advance, so it exists even when the delete succeeds and is then simply dropped.
DbResult<void> delete_one(Database& db, std::string_view sql, std::string_view id,
                          DbError missing) {
    // A failed statement leaves through TRY with its own error, before the count is compared.
    // `missing` is thus returned just when the statement ran and changed 0 rows.
    if (TRY(execute(db, sql, {id})) == 0) return err(std::move(missing));
    return Ok{};
}

// For statements where changing no row is as good as changing one: a count of 0 and a count of 1
// both become Ok, and a database error still passes through.
DbResult<void> ignore_count(DbResult<std::uint64_t>&& changed) {
    if (!changed) return err(std::move(changed).error());
    return Ok{};
}

}  // namespace

std::string DbCommentProvider::project_id() const { return m_project_id; }

CommentResult<CommentThread> DbCommentProvider::get_comment(std::string_view comment_id) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).get_comment(comment_id));
}

// With an artifact id the threads come from that artifact's listing, without one from a query over
// the whole project. Both paths give the same flat vector.
CommentResult<std::vector<CommentThread>> DbCommentProvider::list_comments(
    std::optional<std::string_view> artifact_id) {
    CommentDb comments(*m_db, m_project_id, m_clock);
    if (artifact_id) {
        // as_text has to stand inside TRY: the early return leaves a function whose errors are
        // text, so the DbError must be converted first.
        ArtifactComments listing = TRY(as_text(comments.list_by_artifact(*artifact_id)));
        return threads_of(std::move(listing));
    }
    const Param params[] = {m_project_id};
    return as_text(comments.query_comments(sql::PROJECT_THREADS, params));
}

CommentResult<ArtifactComments> DbCommentProvider::list_comments_by_artifact(
    std::string_view artifact_id) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).list_by_artifact(artifact_id));
}

// Takes the same two paths as list_comments, with the user name handed to whichever read is
// chosen.
CommentResult<std::vector<CommentThread>> DbCommentProvider::list_comments_with_user_drafts(
    std::optional<std::string_view> artifact_id, std::string_view user_name) {
    CommentDb comments(*m_db, m_project_id, m_clock);
    if (artifact_id) {
        ArtifactComments listing =
            TRY(as_text(comments.list_by_artifact_with_user_drafts(*artifact_id, user_name)));
        return threads_of(std::move(listing));
    }
    // The order of the array must match the order in which the statement takes its parameters:
    // project first, then user.
    const Param params[] = {m_project_id, user_name};
    return as_text(comments.query_comments(sql::PROJECT_THREADS_WITH_DRAFTS, params));
}

CommentResult<ArtifactComments> DbCommentProvider::list_comments_by_artifact_with_user_drafts(
    std::string_view artifact_id, std::string_view user_name) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock)
                       .list_by_artifact_with_user_drafts(artifact_id, user_name));
}

CommentResult<std::string> DbCommentProvider::add_comment(const CommentThread& thread) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).add_comment(thread));
}

CommentResult<std::string> DbCommentProvider::add_reply(std::string_view comment_id,
                                                        const CommentReply& reply) {
    CommentDb comments(*m_db, m_project_id, m_clock);
    // The whole parent is loaded: a thread that no longer reads takes no replies.
    TRY(as_text(comments.get_comment(comment_id)));
    // Reached only after the parent was read without error; otherwise the caller has already
    // received get_comment's message and no reply is written.
    return as_text(comments.add_reply(comment_id, reply));
}

CommentResult<void> DbCommentProvider::update_comment_text(std::string_view comment_id,
                                                           std::string_view text) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).update_comment_text(comment_id, text));
}

CommentResult<void> DbCommentProvider::update_reply_text(std::string_view reply_id,
                                                         std::string_view text) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).update_reply_text(reply_id, text));
}

CommentResult<void> DbCommentProvider::set_comment_state(std::string_view comment_id,
                                                         CommentState state) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).set_comment_state(comment_id, state));
}

CommentResult<void> DbCommentProvider::delete_comment(std::string_view comment_id) {
    // The id is copied into a string for the error, while the statement takes the view itself.
    // Deleting the same comment twice gives success, then the not-found message.
    return as_text(delete_one(*m_db, sql::DELETE_THREAD, comment_id,
                              DbError::comment_not_found(std::string(comment_id))));
}

CommentResult<std::uint64_t> DbCommentProvider::delete_comments_for_artifact(
    std::string_view artifact_id) {
    // The count goes back to the caller as it is, so an artifact without threads gives 0 and not
    // an error, unlike delete_comment and delete_reply.
    return as_text(execute(*m_db, sql::DELETE_ARTIFACT_THREADS, {m_project_id, artifact_id}));
}

CommentResult<void> DbCommentProvider::delete_reply(std::string_view reply_id) {
    return as_text(delete_one(*m_db, sql::DELETE_REPLY, reply_id,
                              DbError::reply_not_found(std::string(reply_id))));
}

CommentResult<void> DbCommentProvider::update_anchor_content(std::string_view comment_id,
                                                             std::string_view content) {
    return as_text(
        CommentDb(*m_db, m_project_id, m_clock).update_anchor_content(comment_id, content));
}

CommentResult<std::vector<CommentThread>> DbCommentProvider::list_comments_by_page_url(
    std::string_view page_url) {
    const Param params[] = {m_project_id, page_url};
    return as_text(
        CommentDb(*m_db, m_project_id, m_clock).query_comments(sql::PAGE_THREADS, params));
}

CommentResult<std::uint32_t> DbCommentProvider::backfill_commit_info(std::string_view artifact_id,
                                                                     const CommitInfo& commit) {
    return as_text(
        CommentDb(*m_db, m_project_id, m_clock).backfill_commit_info(artifact_id, commit));
}

CommentResult<std::string> DbCommentProvider::artifact_id_for_comment(std::string_view comment_id) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).artifact_id_for_comment(comment_id));
}

CommentResult<std::string> DbCommentProvider::artifact_id_for_reply(std::string_view reply_id) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).artifact_id_for_reply(reply_id));
}

CommentResult<void> DbCommentProvider::set_processing(std::string_view comment_id,
                                                      std::string_view session_id,
                                                      std::optional<std::string_view> note) {
    return as_text(
        CommentDb(*m_db, m_project_id, m_clock).set_processing(comment_id, session_id, note));
}

CommentResult<void> DbCommentProvider::clear_processing(std::string_view comment_id) {
    // Clearing a claim that is not there succeeds, so the call can be repeated. An unknown comment
    // id is not reported either.
    return as_text(ignore_count(execute(*m_db, sql::CLEAR_CLAIM, {comment_id})));
}

CommentResult<std::vector<SessionThread>> DbCommentProvider::clear_processing_for_session(
    std::string_view session_id) {
    return as_text(
        CommentDb(*m_db, m_project_id, m_clock).clear_processing_for_session(session_id));
}

CommentResult<void> DbCommentProvider::set_nudged_to(std::string_view comment_id,
                                                     std::string_view session_id) {
    return as_text(CommentDb(*m_db, m_project_id, m_clock).set_nudged_to(comment_id, session_id));
}

CommentResult<void> DbCommentProvider::clear_nudged_to(std::string_view comment_id) {
    // As with clear_processing, a count of 0 is success, so callers need not check first whether a
    // nudge is set.
    return as_text(ignore_count(execute(*m_db, sql::CLEAR_NUDGE, {comment_id})));
}

CommentResult<void> DbCommentProvider::set_cancelled_at_now(std::string_view comment_id) {
    // The caller passes no time; the view is built with m_clock, so a provider given another clock
    // can control it.
    return as_text(CommentDb(*m_db, m_project_id, m_clock).set_cancelled_at_now(comment_id));
}

CommentResult<void> DbCommentProvider::clear_cancelled_at(std::string_view comment_id) {
    // Runs its statement directly, since clearing needs neither the project id nor the clock that
    // a view carries.
    return as_text(ignore_count(execute(*m_db, sql::CLEAR_CANCEL, {comment_id})));
}

}  // namespace tarvic::db

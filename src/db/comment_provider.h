// DbCommentProvider: the comment store of one project over a connection to the per-user database.
#pragma once

#include <memory>
#include <string>

#include "base/time.h"
#include "core/comment_provider.h"
#include "db/connection.h"

namespace tarvic::db {

// Made for one command or request and used on one thread. Every failure is the DbError's message.
class DbCommentProvider : public CommentProvider {
  public:
    // `db` is an open, migrated connection used by this store alone; `clock` gives "now".
    DbCommentProvider(std::string project_id, Database db, const Clock& clock = system_clock())
        : DbCommentProvider(std::move(project_id), std::make_shared<Database>(std::move(db)),
                            clock) {}
    // `db` is shared with the rest of one command (its discovery), on the same thread.
    DbCommentProvider(std::string project_id, std::shared_ptr<Database> db,
                      const Clock& clock = system_clock())
        : m_project_id(std::move(project_id)), m_db(std::move(db)), m_clock(clock) {}

    std::string project_id() const override;
    // A draft is found whoever asks, because the call takes no user name to check it against.
    CommentResult<CommentThread> get_comment(std::string_view comment_id) override;
    // Drafts are left out, whoever their author is. With no artifact id the project's threads come
    // newest first.
    CommentResult<std::vector<CommentThread>> list_comments(
        std::optional<std::string_view> artifact_id) override;
    CommentResult<ArtifactComments> list_comments_by_artifact(
        std::string_view artifact_id) override;
    // Adds the drafts whose author equals `user_name` exactly, so "Ann" does not get those of
    // "ann". Given an artifact, the threads come in id order; without one, newest first.
    CommentResult<std::vector<CommentThread>> list_comments_with_user_drafts(
        std::optional<std::string_view> artifact_id, std::string_view user_name) override;
    CommentResult<ArtifactComments> list_comments_by_artifact_with_user_drafts(
        std::string_view artifact_id, std::string_view user_name) override;
    // Gives the id stored, which can differ from `thread.id`: "comment-100-ann" becomes
    // "comment-101-ann" if the first is taken. Later calls must use the returned id. Session marks
    // and the cancel time in `thread` are not stored.
    CommentResult<std::string> add_comment(const CommentThread& thread) override;
    CommentResult<std::string> add_reply(std::string_view comment_id,
                                         const CommentReply& reply) override;
    CommentResult<void> update_comment_text(std::string_view comment_id,
                                            std::string_view text) override;
    CommentResult<void> update_reply_text(std::string_view reply_id,
                                          std::string_view text) override;
    // Opening a draft moves its timestamp to now. Resolving drops the session marks, and reopening
    // does not bring them back.
    CommentResult<void> set_comment_state(std::string_view comment_id, CommentState state) override;
    CommentResult<void> delete_comment(std::string_view comment_id) override;
    // Gives the number of threads removed; 0 is a normal result, not an error.
    CommentResult<std::uint64_t> delete_comments_for_artifact(
        std::string_view artifact_id) override;
    CommentResult<void> delete_reply(std::string_view reply_id) override;
    CommentResult<void> update_anchor_content(std::string_view comment_id,
                                              std::string_view content) override;
    CommentResult<std::vector<CommentThread>> list_comments_by_page_url(
        std::string_view page_url) override;
    // Counts the threads that gained the commit; a thread that already has one keeps it.
    CommentResult<std::uint32_t> backfill_commit_info(std::string_view artifact_id,
                                                      const CommitInfo& commit) override;
    CommentResult<std::string> artifact_id_for_comment(std::string_view comment_id) override;
    CommentResult<std::string> artifact_id_for_reply(std::string_view reply_id) override;
    // Also makes the session the last addresser and drops a pending nudge. A `note` of nullopt
    // erases an earlier note.
    CommentResult<void> set_processing(std::string_view comment_id, std::string_view session_id,
                                       std::optional<std::string_view> note) override;
    // Succeeds for an unknown id, unlike set_processing, and keeps the last addresser.
    CommentResult<void> clear_processing(std::string_view comment_id) override;
    // Gives the threads whose marks were cleared; a second call for the same session finds none.
    CommentResult<std::vector<SessionThread>> clear_processing_for_session(
        std::string_view session_id) override;
    CommentResult<void> set_nudged_to(std::string_view comment_id,
                                      std::string_view session_id) override;
    CommentResult<void> clear_nudged_to(std::string_view comment_id) override;
    CommentResult<void> set_cancelled_at_now(std::string_view comment_id) override;
    CommentResult<void> clear_cancelled_at(std::string_view comment_id) override;

  private:
    std::string m_project_id;
    // The connection stays open until the last holder of this pointer lets go of it.
    std::shared_ptr<Database> m_db;
    // Held by reference: a clock passed in must outlive the store.
    const Clock& m_clock;
};

}  // namespace tarvic::db

// CommentDb: review-comment threads and replies in the `comments` and `comment_replies` tables,
// with the catalogue of every statement run against them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/comment_provider.h"
#include "core/types/comment.h"
#include "db/connection.h"

namespace tarvic::db {

// Statements the comment store runs itself. Every value is a bound parameter.
namespace sql {
// ?1 project id.
extern const std::string_view PROJECT_THREADS;
// ?1 project id, ?2 user name.
extern const std::string_view PROJECT_THREADS_WITH_DRAFTS;
// ?1 project id, ?2 page URL.
extern const std::string_view PAGE_THREADS;
// ?1 thread id.
extern const std::string_view CLEAR_CLAIM;
extern const std::string_view CLEAR_NUDGE;
extern const std::string_view CLEAR_CANCEL;
extern const std::string_view DELETE_THREAD;
// ?1 reply id.
extern const std::string_view DELETE_REPLY;
// ?1 project id, ?2 artifact id.
extern const std::string_view DELETE_ARTIFACT_THREADS;
}  // namespace sql

// One `comments` row as read, before conversion.
struct RawComment {
    std::string id;
    std::string artifact_id;
    std::string author;
    std::string timestamp;
    std::string state;
    std::string comment_type;
    std::string text;
    std::optional<std::string> original_text;
    std::optional<std::string> anchor_json;
    std::optional<std::string> code_context_json;
    std::optional<std::string> dom_anchor_json;
    std::optional<std::string> page_url;
    std::string origin;
    std::optional<std::string> processing_by;
    std::optional<std::string> last_addressed_by;
    std::optional<std::string> processing_note;
    std::optional<std::string> nudged_to;
    std::optional<std::string> cancelled_at;
};

namespace comments {
// The thread of a row and its replies. Unknown texts of state, type and origin read as open,
// artifact-document and user; a time that does not parse reads as `clock`'s now (a cancel mark
// as none); an anchor that does not read fails with DbError::Json.
DbResult<CommentThread> raw_to_thread(RawComment raw, std::map<std::string, CommentReply> replies,
                                      const Clock& clock = system_clock());
}  // namespace comments

// A short-lived view: borrows the connection and the project id for one call. Nothing here opens
// a transaction; each statement commits on its own.
class CommentDb {
  public:
    CommentDb(Database& db, std::string_view project_id, const Clock& clock = system_clock())
        : m_db(db), m_project_id(project_id), m_clock(clock) {}

    // Stores the thread under this project without its session and cancel marks, then its
    // replies in id order; gives the thread's id. Ids move on as add_reply moves them.
    DbResult<std::string> add_comment(const CommentThread& thread);
    DbResult<CommentThread> get_comment(std::string_view id);
    // Stores the reply under the thread and gives its id. A generated id that is taken (a writer
    // in another process drew it in the same millisecond) moves on to the next millisecond until
    // a free one is found or the id search time has passed; any other failure ends it.
    DbResult<std::string> add_reply(std::string_view comment_id, const CommentReply& reply);
    // The reply as it is: fails when its id is taken.
    DbResult<void> insert_reply(std::string_view comment_id, const CommentReply& reply);
    DbResult<std::map<std::string, CommentReply>> load_replies(std::string_view comment_id);
    // `sql` selects the thread columns; its rows in order, each with its replies.
    DbResult<std::vector<CommentThread>> query_comments(std::string_view sql,
                                                        std::span<const Param> params);
    DbResult<ArtifactComments> list_by_artifact(std::string_view artifact_id);
    DbResult<ArtifactComments> list_by_artifact_with_user_drafts(std::string_view artifact_id,
                                                                 std::string_view user_name);

    DbResult<void> set_comment_state(std::string_view id, CommentState state);
    DbResult<void> set_processing(std::string_view id, std::string_view session_id,
                                  std::optional<std::string_view> note);
    DbResult<void> set_nudged_to(std::string_view id, std::string_view session_id);
    DbResult<void> set_cancelled_at_now(std::string_view id);
    DbResult<void> update_comment_text(std::string_view id, std::string_view text);
    DbResult<void> update_reply_text(std::string_view reply_id, std::string_view text);
    DbResult<void> update_anchor_content(std::string_view id, std::string_view content);
    DbResult<std::uint32_t> backfill_commit_info(std::string_view artifact_id,
                                                 const CommitInfo& commit);
    DbResult<std::string> artifact_id_for_comment(std::string_view id);
    DbResult<std::string> artifact_id_for_reply(std::string_view reply_id);
    DbResult<std::vector<SessionThread>> clear_processing_for_session(std::string_view session_id);

    static constexpr std::chrono::milliseconds ID_SEARCH_TIME{10000};
    // Tests shorten the search to see where it ends.
    void set_id_search_time(std::chrono::milliseconds time) { m_id_search_time = time; }

  private:
    std::string now() const;
    DbResult<ArtifactComments> list_artifact(std::string_view sql, std::string_view artifact_id,
                                             std::span<const Param> params);

    Database& m_db;
    std::string_view m_project_id;
    const Clock& m_clock;
    std::chrono::milliseconds m_id_search_time = ID_SEARCH_TIME;
};

}  // namespace tarvic::db

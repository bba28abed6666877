// CommentProvider: the store through which everything outside the storage layer reads and changes
// the review-comment threads of one project.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/types/comment.h"

namespace tarvic {

// The threads of one artifact, keyed by thread id (byte order).
struct ArtifactComments {
    std::string artifact_id;
    std::map<std::string, CommentThread> comments;
    friend bool operator==(const ArtifactComments&, const ArtifactComments&) = default;
};

// Every failure is the storage layer's message text, e.g. "Comment not found: {id}".
template <class T>
using CommentResult = Result<T, std::string>;

// A thread that carried a session's mark: its id and its artifact id (none when empty).
using SessionThread = std::pair<std::string, std::optional<std::string>>;

// Bound to one project when made. Listings, the artifact-wide deletion, the commit backfill and
// the session sweep are confined to that project; operations addressed by a thread or reply id
// find it whichever project it belongs to. Drafts appear only in the listings "with user drafts",
// and only those whose author is exactly the given user name.
class CommentProvider {
  public:
    virtual ~CommentProvider() = default;

    virtual std::string project_id() const = 0;
    // Any state, found by id alone.
    virtual CommentResult<CommentThread> get_comment(std::string_view comment_id) = 0;
    // With an artifact id: its threads in id order; without: the project's, newest first.
    virtual CommentResult<std::vector<CommentThread>> list_comments(
        std::optional<std::string_view> artifact_id) = 0;
    virtual CommentResult<ArtifactComments> list_comments_by_artifact(
        std::string_view artifact_id) = 0;
    virtual CommentResult<std::vector<CommentThread>> list_comments_with_user_drafts(
        std::optional<std::string_view> artifact_id, std::string_view user_name) = 0;
    virtual CommentResult<ArtifactComments> list_comments_by_artifact_with_user_drafts(
        std::string_view artifact_id, std::string_view user_name) = 0;
    // Stores the thread and its replies under the store's project; gives the thread's id. An id
    // of the generated form that is taken already (another writer drew it in the same
    // millisecond) moves on to the next millisecond, a few times, so no comment is refused for it;
    // the same holds for the ids of the replies.
    virtual CommentResult<std::string> add_comment(const CommentThread& thread) = 0;
    // Gives the reply's id, moved on as add_comment moves a thread's.
    virtual CommentResult<std::string> add_reply(std::string_view comment_id,
                                                 const CommentReply& reply) = 0;
    virtual CommentResult<void> update_comment_text(std::string_view comment_id,
                                                    std::string_view text) = 0;
    virtual CommentResult<void> update_reply_text(std::string_view reply_id,
                                                  std::string_view text) = 0;
    // Publishing a draft (to open) dates it now; resolving removes the claim, its note, the
    // last-addresser and the nudge marks.
    virtual CommentResult<void> set_comment_state(std::string_view comment_id,
                                                  CommentState state) = 0;
    // Removes the thread with its replies.
    virtual CommentResult<void> delete_comment(std::string_view comment_id) = 0;
    // The number of threads removed.
    virtual CommentResult<std::uint64_t> delete_comments_for_artifact(
        std::string_view artifact_id) = 0;
    virtual CommentResult<void> delete_reply(std::string_view reply_id) = 0;
    // Records the content as the snapshot of the thread's Markdown anchor.
    virtual CommentResult<void> update_anchor_content(std::string_view comment_id,
                                                      std::string_view content) = 0;
    // The page's threads that are not drafts, oldest first.
    virtual CommentResult<std::vector<CommentThread>> list_comments_by_page_url(
        std::string_view page_url) = 0;
    // Gives the commit to the artifact's code threads whose diff line has none yet; the count.
    virtual CommentResult<std::uint32_t> backfill_commit_info(std::string_view artifact_id,
                                                              const CommitInfo& commit) = 0;
    virtual CommentResult<std::string> artifact_id_for_comment(std::string_view comment_id) = 0;
    virtual CommentResult<std::string> artifact_id_for_reply(std::string_view reply_id) = 0;
    // The session claims the thread and becomes its last addresser; the nudge is removed.
    virtual CommentResult<void> set_processing(std::string_view comment_id,
                                               std::string_view session_id,
                                               std::optional<std::string_view> note) = 0;
    // Removes the claim and its note; a missing thread is no failure.
    virtual CommentResult<void> clear_processing(std::string_view comment_id) = 0;
    // Removes every mark naming the session from the project's threads; the threads as found.
    virtual CommentResult<std::vector<SessionThread>> clear_processing_for_session(
        std::string_view session_id) = 0;
    virtual CommentResult<void> set_nudged_to(std::string_view comment_id,
                                              std::string_view session_id) = 0;
    // A missing thread is no failure.
    virtual CommentResult<void> clear_nudged_to(std::string_view comment_id) = 0;
    virtual CommentResult<void> set_cancelled_at_now(std::string_view comment_id) = 0;
    // A missing thread is no failure.
    virtual CommentResult<void> clear_cancelled_at(std::string_view comment_id) = 0;
};

}  // namespace tarvic

// Reading and writing review-comment threads and replies in the per-user database.
#include "db/comments.h"

#include <limits>
#include <utility>

namespace tarvic::db {

// Every statement that reads whole threads starts with this column list.
#define THREAD_COLUMNS                                                                         \
    "SELECT id, artifact_id, author, timestamp, state, comment_type, text, original_text, "    \
    "anchor_json, code_context_json, dom_anchor_json, page_url, origin, processing_by, "       \
    "last_addressed_by, processing_note, nudged_to, cancelled_at\n             FROM comments " \
    "WHERE "

namespace sql {
// Resolved threads are listed too; drafts are left out for everyone, their author included.
const std::string_view PROJECT_THREADS =
    THREAD_COLUMNS "project_id = ?1 AND state != 'draft' ORDER BY timestamp DESC";
// The parentheses matter: AND binds tighter than OR, so without them the author's threads of all
// projects would match.
const std::string_view PROJECT_THREADS_WITH_DRAFTS =
    THREAD_COLUMNS "project_id = ?1 AND (state != 'draft' OR author = ?2) ORDER BY timestamp DESC";
// Oldest first, unlike the project listings above.
const std::string_view PAGE_THREADS =
    THREAD_COLUMNS "project_id = ?1 AND page_url = ?2 AND state != 'draft' ORDER BY timestamp ASC";
// Keeps last_addressed_by, so that SESSION_THREADS still finds the thread for that session after
// the release.
const std::string_view CLEAR_CLAIM =
    "UPDATE comments SET processing_by = NULL, processing_note = NULL WHERE id = ?1";
const std::string_view CLEAR_NUDGE = "UPDATE comments SET nudged_to = NULL WHERE id = ?1";
const std::string_view CLEAR_CANCEL = "UPDATE comments SET cancelled_at = NULL WHERE id = ?1";
const std::string_view DELETE_THREAD = "DELETE FROM comments WHERE id = ?1";
const std::string_view DELETE_REPLY = "DELETE FROM comment_replies WHERE id = ?1";
// There is no condition on the state, so drafts go as well. The project is part of the condition
// because the same artifact id can occur in several projects.
const std::string_view DELETE_ARTIFACT_THREADS =
    "DELETE FROM comments WHERE project_id = ?1 AND artifact_id = ?2";
}  // namespace sql

namespace {

// The marks and cancelled_at are not among the columns, so a thread starts without them even if
// the caller's CommentThread has them set. The placeholders must keep the order of the parameter
// array in add_comment.
constexpr std::string_view INSERT_THREAD =
    "INSERT INTO comments (id, project_id, artifact_id, author, timestamp, state, comment_type, "
    "text, original_text, anchor_json, code_context_json, dom_anchor_json, page_url, origin)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
constexpr std::string_view INSERT_REPLY =
    "INSERT INTO comment_replies (id, comment_id, author, timestamp, text, origin)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Neither project nor state is checked: whoever knows the id gets the thread, drafts included.
constexpr std::string_view THREAD_BY_ID = THREAD_COLUMNS "id = ?1";
constexpr std::string_view REPLIES_OF_THREAD =
    "SELECT id, author, timestamp, text, origin\n"
    "             FROM comment_replies WHERE comment_id = ?1 ORDER BY timestamp ASC";
constexpr std::string_view ARTIFACT_THREADS = THREAD_COLUMNS
    "project_id = ?1 AND artifact_id = ?2 AND state != 'draft' ORDER BY timestamp ASC";
constexpr std::string_view ARTIFACT_THREADS_WITH_DRAFTS = THREAD_COLUMNS
    "project_id = ?1 AND artifact_id = ?2 AND (state != 'draft' OR author = ?3) ORDER BY timestamp "
    "ASC";
// The right-hand sides read the row as it was before the update, so `state` in the CASE is the old
// state and ?1 the new one. A draft of 9:00 opened at 15:30 gets 15:30; a draft resolved directly,
// or an open thread set to open again, keeps its time. Resolving clears the claim, note, last
// addresser and nudge, but leaves cancelled_at.
constexpr std::string_view SET_STATE =
    "UPDATE comments\n"
    "             SET state = ?1,\n"
    "                 timestamp = CASE\n"
    "                     WHEN state = 'draft' AND ?1 = 'open' THEN ?2\n"
    "                     ELSE timestamp\n"
    "                 END,\n"
    "                 processing_by = CASE WHEN ?1 = 'resolved' THEN NULL ELSE processing_by END,\n"
    "                 processing_note = CASE WHEN ?1 = 'resolved' THEN NULL ELSE processing_note "
    "END,\n"
    "                 last_addressed_by = CASE WHEN ?1 = 'resolved' THEN NULL ELSE "
    "last_addressed_by END,\n"
    "                 nudged_to = CASE WHEN ?1 = 'resolved' THEN NULL ELSE nudged_to END\n"
    "             WHERE id = ?3";
// A claim answers the nudge, so it removes one, whichever session was nudged. ?1 goes into both
// session columns; they part when CLEAR_CLAIM empties just the first.
constexpr std::string_view SET_CLAIM =
    "UPDATE comments\n"
    "             SET processing_by = ?1,\n"
    "                 last_addressed_by = ?1,\n"
    "                 processing_note = ?2,\n"
    "                 nudged_to = NULL\n"
    "             WHERE id = ?3";
constexpr std::string_view SET_NUDGE = "UPDATE comments SET nudged_to = ?1 WHERE id = ?2";
constexpr std::string_view SET_CANCEL = "UPDATE comments SET cancelled_at = ?1 WHERE id = ?2";
constexpr std::string_view THREAD_TEXT = "UPDATE comments SET text = ?1 WHERE id = ?2";
constexpr std::string_view REPLY_TEXT = "UPDATE comment_replies SET text = ?1 WHERE id = ?2";
constexpr std::string_view ANCHOR_OF_THREAD = "SELECT anchor_json FROM comments WHERE id = ?1";
constexpr std::string_view SET_ANCHOR = "UPDATE comments SET anchor_json = ?1 WHERE id = ?2";
// Drafts are included. The NULL check lets backfill_commit_info read the context as plain text
// rather than as an optional one.
constexpr std::string_view CODE_THREADS =
    "SELECT id, code_context_json FROM comments\n"
    "             WHERE project_id = ?1 AND artifact_id = ?2\n"
    "               AND comment_type IN ('code-line', 'code-file')\n"
    "               AND code_context_json IS NOT NULL";
constexpr std::string_view CODE_CONTEXT =
    "UPDATE comments SET code_context_json = ?1 WHERE id = ?2";
constexpr std::string_view ARTIFACT_OF_THREAD = "SELECT artifact_id FROM comments WHERE id = ?1";
constexpr std::string_view ARTIFACT_OF_REPLY =
    "SELECT c.artifact_id FROM comments c\n"
    "                 JOIN comment_replies r ON r.comment_id = c.id\n"
    "                 WHERE r.id = ?1";
// This condition must stay the same as that of CLEAR_SESSION_MARKS, or the list returned would not
// match the rows changed.
constexpr std::string_view SESSION_THREADS =
    "SELECT id, artifact_id FROM comments\n"
    "             WHERE project_id = ?1\n"
    "               AND (processing_by = ?2 OR last_addressed_by = ?2 OR nudged_to = ?2)";
// Each mark is cleared only if it names the session: a thread claimed by s2 and nudged to s1 loses
// just the nudge when s1 is cleared. The note has no session of its own and follows processing_by.
// Its CASE still sees the old processing_by, because SQLite evaluates the right-hand sides before
// it assigns.
constexpr std::string_view CLEAR_SESSION_MARKS =
    "UPDATE comments\n"
    "             SET processing_by = CASE WHEN processing_by = ?2 THEN NULL ELSE processing_by "
    "END,\n"
    "                 processing_note = CASE WHEN processing_by = ?2 THEN NULL ELSE "
    "processing_note END,\n"
    "                 last_addressed_by = CASE WHEN last_addressed_by = ?2 THEN NULL ELSE "
    "last_addressed_by END,\n"
    "                 nudged_to = CASE WHEN nudged_to = ?2 THEN NULL ELSE nudged_to END\n"
    "             WHERE project_id = ?1\n"
    "               AND (processing_by = ?2 OR last_addressed_by = ?2 OR nudged_to = ?2)";

#undef THREAD_COLUMNS

// ORDER BY compares these as text, so the form matters. With the same offset everywhere, text
// order is time order: "+" sorts before "." and before digits, so "09:00:07+00:00" comes before
// "09:00:07.250+00:00". A "Z" would sort after both and break this.
std::string stored_time(TimePoint time) { return rfc3339::format(time, rfc3339::Offset::PlusZero); }

// A time that does not parse becomes the present, so the thread or reply can still be shown. The
// row itself is not changed, and a later read gives a later time.
TimePoint read_time(const std::string& text, const Clock& clock) {
    return rfc3339::parse(text).value_or(clock.now());
}

// Any text other than "agent" counts as a user's.
CommentOrigin read_origin(const std::string& text) {
    return text == "agent" ? CommentOrigin::Agent : CommentOrigin::User;
}

// These two differ for a NULL column: the optional form lets a caller of query_first tell a row
// with NULL from no row at all.
DbResult<std::string> first_text(const Statement& row) { return row.text(0); }
DbResult<std::optional<std::string>> first_optional_text(const Statement& row) {
    return row.optional_text(0);
}

// The numbers are positions in THREAD_COLUMNS, so both must change together; a column put in the
// middle shifts those after it. Note that last_addressed_by (14) comes before processing_note
// (15).
DbResult<RawComment> read_raw(const Statement& row) {
    RawComment raw;
    raw.id = TRY(row.text(0));
    raw.artifact_id = TRY(row.text(1));
    raw.author = TRY(row.text(2));
    raw.timestamp = TRY(row.text(3));
    raw.state = TRY(row.text(4));
    raw.comment_type = TRY(row.text(5));
    raw.text = TRY(row.text(6));
    raw.original_text = TRY(row.optional_text(7));
    raw.anchor_json = TRY(row.optional_text(8));
    raw.code_context_json = TRY(row.optional_text(9));
    raw.dom_anchor_json = TRY(row.optional_text(10));
    raw.page_url = TRY(row.optional_text(11));
    raw.origin = TRY(row.text(12));
    raw.processing_by = TRY(row.optional_text(13));
    raw.last_addressed_by = TRY(row.optional_text(14));
    raw.processing_note = TRY(row.optional_text(15));
    raw.nudged_to = TRY(row.optional_text(16));
    raw.cancelled_at = TRY(row.optional_text(17));
    return raw;
}

// A stored anchor column: NULL gives none; text that does not read fails the thread.
template <class Parse>
auto read_anchor(const std::optional<std::string>& json, Parse parse)
    -> DbResult<std::optional<typename std::invoke_result_t<Parse, std::string_view>::value_type>> {
    using Anchor = typename std::invoke_result_t<Parse, std::string_view>::value_type;
    if (!json) return std::optional<Anchor>{};
    auto anchor = parse(*json);
    // The parser's message is kept inside the JSON error, so the caller learns why the text was
    // refused.
    if (!anchor) return err(DbError::json(std::move(anchor).error()));
    return std::optional<Anchor>{std::move(anchor).value()};
}

// No anchor gives nullopt, which add_comment binds as NULL and read_anchor turns back into no
// anchor.
std::optional<std::string> json_text_of(const auto& anchor) {
    if (!anchor) return std::nullopt;
    return to_json_text(*anchor);
}

constexpr std::string_view THREAD_ID_LOOKUP = "SELECT 1 FROM comments WHERE id = ?1";
constexpr std::string_view REPLY_ID_LOOKUP = "SELECT 1 FROM comment_replies WHERE id = ?1";

// Whether a row of the table that `lookup_sql` reads holds the id. A read: it does not queue for
// the database's write lock as an insert does.
DbResult<bool> id_is_taken(Database& db, std::string_view lookup_sql, const std::string& id) {
    Statement lookup = TRY(Statement::prepare(db, lookup_sql));
    TRY(lookup.bind_all({id}));
    return lookup.step();
}

// Runs `insert(id)`, and while it fails on a taken key, again with the id of the next free
// millisecond, for as long as `search_time` allows. Gives the id stored. A time, not a number of
// ids, bounds the search: however many writers draw ids at once, each finds a free one. Taken ids
// are passed over by reads, so that many writers moving on at once do not each wait for the
// write lock at every id.
template <class Insert>
DbResult<std::string> insert_with_free_id(Database& db, std::string id, std::string_view lookup_sql,
                                          std::chrono::milliseconds search_time, Insert insert) {
    // Measured on the steady clock, not on the store's own: a clock that is set by hand may stand
    // still, and the deadline would then never come.
    const auto deadline = std::chrono::steady_clock::now() + search_time;
    const auto searching = [&] { return std::chrono::steady_clock::now() < deadline; };
    for (;;) {
        // The insert comes before any lookup, so the usual case of a free id costs one statement,
        // and one attempt is made even if the search time is zero.
        DbResult<void> inserted = insert(std::as_const(id));
        if (inserted) return id;
        // The connection's last error must be read here, before the lookups below run on the same
        // connection. Other failures, such as an unknown thread for a reply, end at once, since
        // another id would not help.
        if (!db.last_error_is_taken_key() || !searching()) return err(std::move(inserted).error());
        // With 100, 101 and 103 taken, an insert of 100 fails, the lookup finds 101 taken and 102
        // free, and the outer loop inserts 102. A free answer is no promise: another writer may
        // take the id first, and the search then goes on from there. When time runs out in here,
        // the outer loop makes one last attempt.
        for (bool taken = true; taken && searching();) {
            std::optional<std::string> next = next_millisecond_id(id);
            // An id without a millisecond part cannot move on, so the caller gets the error of the
            // insert that failed.
            if (!next) return err(std::move(inserted).error());
            id = std::move(*next);
            taken = TRY(id_is_taken(db, lookup_sql, id));
        }
    }
}

// SQLite counts the rows an UPDATE matched, even if their values stay the same. Zero therefore
// means that no row has the id, and writing the same text twice is not an error.
DbResult<void> require_change(std::uint64_t changed, DbError missing) {
    if (changed == 0) return err(std::move(missing));
    return Ok{};
}

}  // namespace

namespace comments {

// Unknown words in a row fall back to a default, but anchor text that does not read is an error.
// `raw` and `replies` are taken by value and moved from, as their texts can be long.
DbResult<CommentThread> raw_to_thread(RawComment raw, std::map<std::string, CommentReply> replies,
                                      const Clock& clock) {
    CommentThread thread;
    thread.id = std::move(raw.id);
    thread.artifact_id = std::move(raw.artifact_id);
    thread.author = std::move(raw.author);
    thread.timestamp = read_time(raw.timestamp, clock);
    // A state other than "resolved" or "draft" reads as open.
    thread.state = raw.state == "resolved" ? CommentState::Resolved
                   : raw.state == "draft"  ? CommentState::Draft
                                           : CommentState::Open;
    thread.comment_type =
        parse_comment_type(raw.comment_type).value_or(CommentType::ArtifactDocument);
    thread.text = std::move(raw.text);
    // A failure here returns at once, and in a listing it ends the whole listing, not just this
    // thread.
    thread.anchor = TRY(read_anchor(raw.anchor_json, parse_markdown_block_anchor));
    thread.original_text = std::move(raw.original_text);
    thread.code_context = TRY(read_anchor(raw.code_context_json, parse_diff_line_context));
    thread.dom_anchor = TRY(read_anchor(raw.dom_anchor_json, parse_dom_element_anchor));
    thread.page_url = std::move(raw.page_url);
    thread.origin = read_origin(raw.origin);
    thread.processing_by = std::move(raw.processing_by);
    thread.processing_note = std::move(raw.processing_note);
    thread.nudged_to = std::move(raw.nudged_to);
    thread.last_addressed_by = std::move(raw.last_addressed_by);
    // A cancel time that does not parse reads as not cancelled, while the thread's own timestamp
    // falls back to the present.
    if (raw.cancelled_at) thread.cancelled_at = rfc3339::parse(*raw.cancelled_at);
    thread.replies = std::move(replies);
    return thread;
}

}  // namespace comments

// Gives the same text form as the timestamps of added threads, so that new and old values sort
// together.
std::string CommentDb::now() const { return stored_time(m_clock.now()); }

DbResult<std::string> CommentDb::add_comment(const CommentThread& thread) {
    // Params only view their texts: every text made here lives until the statement has run.
    std::string artifact_id = thread.artifact_id.value_or("");
    std::string timestamp = stored_time(thread.timestamp);
    std::optional<std::string> anchor = json_text_of(thread.anchor);
    std::optional<std::string> code_context = json_text_of(thread.code_context);
    std::optional<std::string> dom_anchor = json_text_of(thread.dom_anchor);
    // Called again with a new id whenever the last one was taken; the other values are made once,
    // outside. The array follows ?1 to ?14 of INSERT_THREAD, and an empty optional becomes NULL.
    const auto insert = [&](const std::string& id) -> DbResult<void> {
        const Param params[] = {id,
                                m_project_id,
                                artifact_id,
                                thread.author,
                                timestamp,
                                to_string(thread.state),
                                to_string(thread.comment_type),
                                thread.text,
                                thread.original_text,
                                anchor,
                                code_context,
                                dom_anchor,
                                thread.page_url,
                                to_string(thread.origin)};
        TRY(execute(m_db, INSERT_THREAD, params));
        return Ok{};
    };
    std::string id =
        TRY(insert_with_free_id(m_db, thread.id, THREAD_ID_LOOKUP, m_id_search_time, insert));
    // Replies go under `id`, the one stored, not `thread.id`, which may belong to another thread
    // by now. Each reply may move to a new id itself, so its key in `thread.replies` need not be
    // the id in the database.
    for (const auto& [reply_id, reply] : thread.replies) TRY(add_reply(id, reply));
    return id;
}

DbResult<std::string> CommentDb::add_reply(std::string_view comment_id, const CommentReply& reply) {
    return insert_with_free_id(m_db, reply.id, REPLY_ID_LOOKUP, m_id_search_time,
                               [&](const std::string& id) {
                                   // The reply is copied for each attempt because its id is a part
                                   // of it; the caller's reply keeps the old id and learns the new
                                   // one from the result.
                                   CommentReply attempt = reply;
                                   attempt.id = id;
                                   return insert_reply(comment_id, attempt);
                               });
}

DbResult<void> CommentDb::insert_reply(std::string_view comment_id, const CommentReply& reply) {
    std::string timestamp = stored_time(reply.timestamp);
    TRY(execute(
        m_db, INSERT_REPLY,
        {reply.id, comment_id, reply.author, timestamp, reply.text, to_string(reply.origin)}));
    return Ok{};
}

// An unknown thread id gives an empty map, not an error; get_comment checks for the thread first.
DbResult<std::map<std::string, CommentReply>> CommentDb::load_replies(std::string_view comment_id) {
    const Param params[] = {comment_id};
    auto rows = TRY(query_rows(m_db, REPLIES_OF_THREAD, params,
                               [&](const Statement& row) -> DbResult<CommentReply> {
                                   CommentReply reply;
                                   reply.id = TRY(row.text(0));
                                   reply.author = TRY(row.text(1));
                                   reply.timestamp = read_time(TRY(row.text(2)), m_clock);
                                   reply.text = TRY(row.text(3));
                                   reply.origin = read_origin(TRY(row.text(4)));
                                   return reply;
                               }));
    std::map<std::string, CommentReply> replies;
    for (CommentReply& reply : rows) {
        // The id is copied out first, because the reply that holds it is moved in the same call.
        // The map orders the replies by id, so the time order of the query does not last.
        std::string id = reply.id;
        replies.insert_or_assign(std::move(id), std::move(reply));
    }
    return replies;
}

// Two separate reads: the thread row decides whether the id exists, then its replies are added.
DbResult<CommentThread> CommentDb::get_comment(std::string_view id) {
    auto raw = TRY(query_first(m_db, THREAD_BY_ID, {id}, read_raw));
    if (!raw) return err(DbError::comment_not_found(std::string(id)));
    auto replies = TRY(load_replies(id));
    return comments::raw_to_thread(std::move(*raw), std::move(replies), m_clock);
}

// Keeps the order of the query. The replies take one more query for each thread, so 20 threads
// need 21 statements.
DbResult<std::vector<CommentThread>> CommentDb::query_comments(std::string_view sql,
                                                               std::span<const Param> params) {
    std::vector<RawComment> rows = TRY(query_rows(m_db, sql, params, read_raw));
    std::vector<CommentThread> threads;
    threads.reserve(rows.size());
    for (RawComment& raw : rows) {
        // Must come before the next statement, which moves `raw` and its id away.
        auto replies = TRY(load_replies(raw.id));
        threads.push_back(
            TRY(comments::raw_to_thread(std::move(raw), std::move(replies), m_clock)));
    }
    return threads;
}

// `artifact_id` goes into the result as given, so an artifact without threads still gives a
// listing with its id. `params` must fit the placeholders of `sql`; the two callers differ by the
// user name.
DbResult<ArtifactComments> CommentDb::list_artifact(std::string_view sql,
                                                    std::string_view artifact_id,
                                                    std::span<const Param> params) {
    std::vector<CommentThread> threads = TRY(query_comments(sql, params));
    ArtifactComments listing{std::string(artifact_id), {}};
    for (CommentThread& thread : threads) {
        // Keyed by id, so the listing loses the query's time order: "comment-10-a" comes before
        // "comment-2-a" whatever their times.
        std::string id = thread.id;
        listing.comments.insert_or_assign(std::move(id), std::move(thread));
    }
    return listing;
}

DbResult<ArtifactComments> CommentDb::list_by_artifact(std::string_view artifact_id) {
    const Param params[] = {m_project_id, artifact_id};
    return list_artifact(ARTIFACT_THREADS, artifact_id, params);
}

DbResult<ArtifactComments> CommentDb::list_by_artifact_with_user_drafts(
    std::string_view artifact_id, std::string_view user_name) {
    const Param params[] = {m_project_id, artifact_id, user_name};
    return list_artifact(ARTIFACT_THREADS_WITH_DRAFTS, artifact_id, params);
}

DbResult<void> CommentDb::set_comment_state(std::string_view id, CommentState state) {
    // The time is always passed, but SET_STATE uses it just for a draft that becomes open. It
    // needs a name of its own because the parameters only view their text.
    std::string time = now();
    auto changed = TRY(execute(m_db, SET_STATE, {to_string(state), time, id}));
    return require_change(changed, DbError::comment_not_found(std::string(id)));
}

DbResult<void> CommentDb::set_processing(std::string_view id, std::string_view session_id,
                                         std::optional<std::string_view> note) {
    // NULL is bound on purpose when there is no note, so that a note from an earlier claim does
    // not stay.
    Param note_param = note ? Param(*note) : Param(nullptr);
    auto changed = TRY(execute(m_db, SET_CLAIM, {session_id, note_param, id}));
    return require_change(changed, DbError::comment_not_found(std::string(id)));
}

DbResult<void> CommentDb::set_nudged_to(std::string_view id, std::string_view session_id) {
    auto changed = TRY(execute(m_db, SET_NUDGE, {session_id, id}));
    return require_change(changed, DbError::comment_not_found(std::string(id)));
}

DbResult<void> CommentDb::set_cancelled_at_now(std::string_view id) {
    std::string time = now();
    auto changed = TRY(execute(m_db, SET_CANCEL, {time, id}));
    return require_change(changed, DbError::comment_not_found(std::string(id)));
}

DbResult<void> CommentDb::update_comment_text(std::string_view id, std::string_view text) {
    auto changed = TRY(execute(m_db, THREAD_TEXT, {text, id}));
    return require_change(changed, DbError::comment_not_found(std::string(id)));
}

DbResult<void> CommentDb::update_reply_text(std::string_view reply_id, std::string_view text) {
    auto changed = TRY(execute(m_db, REPLY_TEXT, {text, reply_id}));
    return require_change(changed, DbError::reply_not_found(std::string(reply_id)));
}

// Reads the stored anchor, replaces the content in it and writes the whole back, so that the other
// fields of the anchor stay.
DbResult<void> CommentDb::update_anchor_content(std::string_view id, std::string_view content) {
    auto stored = TRY(query_first(m_db, ANCHOR_OF_THREAD, {id}, first_optional_text));
    // The outer optional tells whether the row exists, the inner one whether it has an anchor.
    if (!stored) return err(DbError::comment_not_found(std::string(id)));
    // A thread without an anchor gets a default one that holds the new content. Stored text that
    // does not read is an error instead, and the column is left as it was.
    MarkdownBlockAnchor anchor =
        TRY(read_anchor(*stored, parse_markdown_block_anchor)).value_or(MarkdownBlockAnchor{});
    anchor.content_snapshot = std::string(content);
    std::string json = to_json_text(anchor);
    TRY(execute(m_db, SET_ANCHOR, {json, id}));
    return Ok{};
}

// The rows are all read before the first update, so no open query runs over the table while it
// changes.
DbResult<std::uint32_t> CommentDb::backfill_commit_info(std::string_view artifact_id,
                                                        const CommitInfo& commit) {
    using CodeThread = std::pair<std::string, std::string>;
    const Param params[] = {m_project_id, artifact_id};
    auto rows = TRY(
        query_rows(m_db, CODE_THREADS, params, [](const Statement& row) -> DbResult<CodeThread> {
            return CodeThread{TRY(row.text(0)), TRY(row.text(1))};
        }));
    std::uint32_t updated = 0;
    for (const auto& [id, json] : rows) {
        auto context = parse_diff_line_context(json);
        // A context that does not read is passed over here, where raw_to_thread would fail. One
        // that has a commit keeps it, so a second run with another commit changes nothing and
        // gives 0.
        if (!context || context->commit) continue;
        context->commit = commit;
        std::string text = to_json_text(*context);
        TRY(execute(m_db, CODE_CONTEXT, {text, id}));
        // Stops at the largest value instead of wrapping round to 0.
        if (updated < std::numeric_limits<std::uint32_t>::max()) ++updated;
    }
    return updated;
}

DbResult<std::string> CommentDb::artifact_id_for_comment(std::string_view id) {
    auto artifact = TRY(query_first(m_db, ARTIFACT_OF_THREAD, {id}, first_text));
    if (!artifact) return err(DbError::comment_not_found(std::string(id)));
    return std::move(*artifact);
}

// Joins from the reply to its thread, as the reply row has no artifact of its own. The error names
// the reply.
DbResult<std::string> CommentDb::artifact_id_for_reply(std::string_view reply_id) {
    auto artifact = TRY(query_first(m_db, ARTIFACT_OF_REPLY, {reply_id}, first_text));
    if (!artifact) return err(DbError::reply_not_found(std::string(reply_id)));
    return std::move(*artifact);
}

// The threads must be read before the update: afterwards their marks are gone and the condition no
// longer finds them.
DbResult<std::vector<SessionThread>> CommentDb::clear_processing_for_session(
    std::string_view session_id) {
    const Param params[] = {m_project_id, session_id};
    auto threads = TRY(query_rows(m_db, SESSION_THREADS, params,
                                  [](const Statement& row) -> DbResult<SessionThread> {
                                      std::string id = TRY(row.text(0));
                                      std::string artifact_id = TRY(row.text(1));
                                      // An empty artifact id is turned into nullopt, so that
                                      // callers do not take it for an artifact.
                                      if (artifact_id.empty())
                                          return SessionThread{std::move(id), std::nullopt};
                                      return SessionThread{std::move(id), std::move(artifact_id)};
                                  }));
    // A session without marks costs one read and does not wait for the write lock.
    if (threads.empty()) return threads;
    TRY(execute(m_db, CLEAR_SESSION_MARKS, params));
    return threads;
}

}  // namespace tarvic::db

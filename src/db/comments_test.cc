// Tests of the comment database: stored forms, rows written by other writers, anchors and the
// commit backfill.
#include "db/comments.h"

#include <gtest/gtest.h>

#include "db/comment_test_util.h"

namespace tarvic::db {
namespace {

using testing::at;
using testing::exec;
using testing::integer;
using testing::make_thread;
using testing::texts;

// Runs CommentDb against a SQLite database from both sides: some tests write through a view and
// read the stored columns back with raw SQL, others plant rows with raw SQL and read them through
// the view. The fixture's connection and clock are shared by the helpers, so a planted row is
// visible to the next view at once. Fallback times are compared with the fixture clock, which
// therefore has to give the same time at the read and at the check.
class CommentDbTest : public testing::CommentFixture {
  protected:
    // A row as another writer may have left it; `values` are SQL literals for timestamp, state,
    // comment_type, origin, cancelled_at, anchor_json, code_context_json, in that order.
    void insert_row(const std::string& id, const std::string& values,
                    const std::string& artifact = "a", const std::string& project = "p1") {
        // The strings are spliced into the statement unescaped. The id, project and artifact get
        // their quotes here, while `values` must bring its own and hold exactly seven literals, or
        // the column count no longer matches.
        exec(raw(),
             "INSERT INTO comments (id, project_id, artifact_id, author, text, timestamp, state, "
             "comment_type, origin, cancelled_at, anchor_json, code_context_json) VALUES ('" +
                 id + "', '" + project + "', '" + artifact + "', 'ann', 'x', " + values + ")");
    }
    // Each call builds a new view, so a setting such as the id search time lasts only if the test
    // keeps the view in a variable.
    CommentDb view() { return CommentDb(raw(), "p1", m_clock); }
};

TEST_F(CommentDbTest, RowsOfOtherWritersReadWithTheirFallbacks) {
    insert_row("offset",
               "'2025-03-04T07:06:07+02:00', 'closed', 'image', 'robot', 'garbage', "
               "NULL, NULL");
    // The reverse mix of the row above: the timestamp does not parse, while state, type, origin
    // and cancel mark do.
    insert_row("garbled",
               "'yesterday', 'draft', 'code-file', 'agent', "
               "'2025-03-04T01:02:03.5Z', NULL, NULL");
    // Differs from the known text `agent` only in case, which is enough to make the origin
    // unknown.
    exec(raw(),
         "INSERT INTO comment_replies (id, comment_id, author, timestamp, text, origin) "
         "VALUES ('r', 'offset', 'bob', 'soon', 'y', 'AGENT')");

    CommentThread offset = view().get_comment("offset").value();
    // 07:06:07 at offset +02:00 is 05:06:07 in UTC.
    EXPECT_EQ(offset.timestamp, at(5, 6, 7));
    EXPECT_EQ(offset.state, CommentState::Open);
    EXPECT_EQ(offset.comment_type, CommentType::ArtifactDocument);
    EXPECT_EQ(offset.origin, CommentOrigin::User);
    // An unreadable cancel mark must not fall back to the current time as the timestamps do, or
    // the thread would read as cancelled.
    EXPECT_EQ(offset.cancelled_at, std::nullopt);
    EXPECT_EQ(offset.replies.at("r").timestamp, m_clock.now());
    EXPECT_EQ(offset.replies.at("r").origin, CommentOrigin::User);

    CommentThread garbled = view().get_comment("garbled").value();
    EXPECT_EQ(garbled.timestamp, m_clock.now());
    EXPECT_EQ(garbled.state, CommentState::Draft);
    EXPECT_EQ(garbled.comment_type, CommentType::CodeFile);
    EXPECT_EQ(garbled.origin, CommentOrigin::Agent);
    // The fraction .5 survives as 500 milliseconds.
    EXPECT_EQ(garbled.cancelled_at, at(1, 2, 3) + std::chrono::milliseconds(500));
}

TEST_F(CommentDbTest, OnlyATakenIdMovesOn) {
    CommentDb comments = view();
    ASSERT_TRUE(comments.add_comment(make_thread("comment-5-ann", "a", "ann", at(9))).ok());
    ASSERT_TRUE(
        comments.insert_reply("comment-5-ann", testing::make_reply("reply-5-bob", at(9))).ok());
    // The statement itself still refuses the taken id; add_reply moves on from it.
    EXPECT_EQ(comments.insert_reply("comment-5-ann", testing::make_reply("reply-5-bob", at(9)))
                  .error()
                  .message(),
              "SQLite error: UNIQUE constraint failed: comment_replies.id");
    // reply-5-bob is taken, so the number in the id goes up by one and the name part stays; the
    // returned id is the one stored.
    EXPECT_EQ(
        comments.add_reply("comment-5-ann", testing::make_reply("reply-5-bob", at(9))).value(),
        "reply-6-bob");
    // A reply whose thread is missing fails on the foreign key, at once and without moving on.
    EXPECT_EQ(
        comments.add_reply("missing", testing::make_reply("reply-5-cy", at(9))).error().message(),
        "SQLite error: FOREIGN KEY constraint failed");
    // Neither the refused insert nor the reply to the missing thread left a row behind.
    EXPECT_EQ(texts(raw(), "SELECT id FROM comment_replies ORDER BY id"),
              (std::vector<std::string>{"reply-5-bob", "reply-6-bob"}));
}

// The search for a free id ends when its time is up, with the taken key's own error.
TEST_F(CommentDbTest, TheSearchForAFreeIdEndsWithItsTime) {
    CommentDb comments = view();
    ASSERT_TRUE(comments.add_comment(make_thread("comment-5-ann", "a", "ann", at(9))).ok());
    // With no time to search, the first refusal is final. Under the default of ten seconds the
    // second add would move on to another id and succeed.
    comments.set_id_search_time(std::chrono::milliseconds(0));
    EXPECT_EQ(
        comments.add_comment(make_thread("comment-5-ann", "a", "ann", at(9))).error().message(),
        "SQLite error: UNIQUE constraint failed: comments.id");
    EXPECT_EQ(integer(raw(), "SELECT COUNT(*) FROM comments"), 1);
}

TEST_F(CommentDbTest, AThreadWithoutArtifactReadsWithTheEmptyId) {
    CommentDb comments = view();
    ASSERT_TRUE(comments.add_comment(make_thread("t", std::nullopt, "ann", at(9))).ok());
    // Joining NULL with || gives NULL in SQL, so the brackets prove that the column holds an empty
    // text and not NULL.
    EXPECT_EQ(texts(raw(), "SELECT '[' || artifact_id || ']' FROM comments"),
              std::vector<std::string>{"[]"});
    // The round trip is not exact: a thread stored with no artifact id comes back with an empty
    // one.
    EXPECT_EQ(comments.get_comment("t")->artifact_id, std::optional<std::string>(""));
    EXPECT_EQ(comments.artifact_id_for_comment("t").value(), "");
}

TEST_F(CommentDbTest, AnchorsAreStoredInTheirTextForm) {
    CommentThread thread = make_thread("t", "a", "ann", at(9));
    thread.comment_type = CommentType::CodeLine;
    thread.code_context = DiffLineContext{"f.cc", 3, DiffSide::Right, {}, {}, {}, {}};
    ASSERT_TRUE(view().add_comment(thread).ok());
    EXPECT_EQ(texts(raw(), "SELECT code_context_json FROM comments"),
              std::vector<std::string>{R"({"filePath":"f.cc","lineNumber":3,"side":"right"})"});
    // COALESCE gives its first non-null argument, so `none` means that both other anchor columns
    // are NULL.
    EXPECT_EQ(texts(raw(), "SELECT COALESCE(anchor_json, dom_anchor_json, 'none') FROM comments"),
              std::vector<std::string>{"none"});
}

TEST_F(CommentDbTest, ValuesOfAnotherTypeFailTheRead) {
    // x'41' is a blob literal, and SQLite keeps it a blob whatever the column's declared type. The
    // timestamp 't' does not parse either, but that alone would only fall back to the clock.
    exec(raw(),
         "INSERT INTO comments (id, project_id, artifact_id, author, timestamp, "
         "comment_type, text) VALUES ('t', 'p1', 'a', x'41', 't', 'code-line', 'x')");
    EXPECT_EQ(view().get_comment("t").error().message(),
              "SQLite error: Invalid column type Blob at index: 2, name: author");
    // One unreadable row fails the whole list; it is not skipped.
    EXPECT_EQ(view().list_by_artifact("a").error().message(),
              "SQLite error: Invalid column type Blob at index: 2, name: author");
}

TEST_F(CommentDbTest, UpdatingTheAnchorSnapshot) {
    CommentDb comments = view();
    ASSERT_TRUE(comments.add_comment(make_thread("bare", "a", "ann", at(9))).ok());
    CommentThread anchored = make_thread("anchored", "a", "ann", at(9));
    anchored.anchor = MarkdownBlockAnchor{MarkdownBlockType::Heading, "old", "Top", 2, 1, {}, {}};
    ASSERT_TRUE(comments.add_comment(anchored).ok());

    // A thread without an anchor gets a new paragraph anchor at block index 0, with the quotes in
    // the text escaped as JSON.
    ASSERT_TRUE(comments.update_anchor_content("bare", "new \"text\"").ok());
    // Only the snapshot is replaced; block type, heading, index and level stay.
    ASSERT_TRUE(comments.update_anchor_content("anchored", "fresh").ok());
    // Ordering by id puts `anchored` before `bare`, the reverse of the order in which they were
    // added.
    EXPECT_EQ(texts(raw(), "SELECT anchor_json FROM comments ORDER BY id"),
              (std::vector<std::string>{
                  R"({"blockType":"heading","contentSnapshot":"fresh","precedingHeading":"Top",)"
                  R"("blockIndexAtCreation":2,"headingLevel":1})",
                  R"({"blockType":"paragraph","contentSnapshot":"new \"text\"",)"
                  R"("blockIndexAtCreation":0})"}));
    EXPECT_EQ(comments.update_anchor_content("missing", "x").error().message(),
              "Comment not found: missing");
}

TEST_F(CommentDbTest, AnAnchorThatNoLongerReadsFailsEveryReadOfItsThread) {
    insert_row("broken",
               "'2025-03-04T09:00:00+00:00', 'open', 'artifact-line', 'user', NULL, "
               "'{\"blockType\":\"image\"}', NULL");
    // Column 14, counted from 1, is the opening quote of "image": the brace, the eleven characters
    // of the quoted key and the colon take up the first 13.
    const std::string message =
        "JSON serialization error: unknown variant `image`, expected one of `paragraph`, "
        "`heading`, `list-item`, `code`, `quote`, `table-row`, `horizontal-rule` at line 1 "
        "column 14";
    CommentDb comments = view();
    EXPECT_EQ(comments.get_comment("broken").error().message(), message);
    EXPECT_EQ(comments.list_by_artifact("a").error().message(), message);
    // The update has to read the old anchor to keep its other fields, so it cannot replace one
    // that does not parse.
    EXPECT_EQ(comments.update_anchor_content("broken", "x").error().message(), message);

    auto store = this->store("p1");
    EXPECT_EQ(store->add_reply("broken", testing::make_reply("r", at(9))).error(), message);
    EXPECT_EQ(store->list_comments(std::nullopt).error(), message);
    // Looking up the artifact id does not parse the anchor, so it still works for this thread.
    EXPECT_EQ(store->artifact_id_for_comment("broken").value(), "a");
}

TEST_F(CommentDbTest, BackfillGivesTheCommitOnlyToCodeThreadsWithoutOne) {
    // The single quotes inside the raw string are the SQL literal's own, as insert_row adds none
    // around `values`.
    const std::string plain = R"('{"filePath":"a.cc","lineNumber":1,"side":"left"}')";
    insert_row("plain", "'t', 'open', 'code-line', 'user', NULL, NULL, " + plain);
    insert_row("committed",
               "'t', 'open', 'code-file', 'user', NULL, NULL, "
               R"('{"filePath":"b.cc","lineNumber":2,"side":"left",)"
               R"("commit":{"hash":"old"}}')");
    // Context that is not JSON is passed over and left as it is, without failing the backfill for
    // the other rows.
    insert_row("unreadable", "'t', 'open', 'code-line', 'user', NULL, NULL, '{not json'");
    insert_row("document", "'t', 'open', 'artifact-document', 'user', NULL, NULL, " + plain);
    insert_row("other-artifact", "'t', 'open', 'code-line', 'user', NULL, NULL, " + plain, "b");
    // Same artifact id as `plain` but another project, so the artifact id alone must not select
    // the row.
    insert_row("other-project", "'t', 'open', 'code-line', 'user', NULL, NULL, " + plain, "a",
               "p2");

    auto updated = view().backfill_commit_info("a", CommitInfo{"abc", "ab", {}, {}, 1700000000});
    ASSERT_TRUE(updated.ok()) << updated.error().message();
    // Counts the rows changed, here `plain` alone, not the rows looked at.
    EXPECT_EQ(*updated, 1u);
    EXPECT_EQ(
        texts(raw(), "SELECT id || ' ' || code_context_json FROM comments ORDER BY id"),
        (std::vector<std::string>{
            R"(committed {"filePath":"b.cc","lineNumber":2,"side":"left","commit":{"hash":"old"}})",
            R"(document {"filePath":"a.cc","lineNumber":1,"side":"left"})",
            R"(other-artifact {"filePath":"a.cc","lineNumber":1,"side":"left"})",
            R"(other-project {"filePath":"a.cc","lineNumber":1,"side":"left"})",
            R"(plain {"filePath":"a.cc","lineNumber":1,"side":"left","commit":{"hash":"abc",)"
            R"("shortHash":"ab","timestamp":1700000000}})",
            "unreadable {not json"}));
}

TEST_F(CommentDbTest, QueryParametersMustMatch) {
    // One value for a statement that takes two. SQLite treats an unbound parameter as NULL and
    // would run the query anyway, so bind_all compares the counts before it binds anything.
    const Param params[] = {"p1"};
    EXPECT_EQ(view().query_comments(sql::PAGE_THREADS, params).error().message(),
              "SQLite error: Wrong number of parameters passed to query. Got 1, needed 2");
}

}  // namespace
}  // namespace tarvic::db

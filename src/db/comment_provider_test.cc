// Tests of the comment store's operations on a real database file.
#include "db/comment_provider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "db/comment_test_util.h"
#include "db/comments.h"

namespace tarvic::db {
namespace {

using testing::at;
using testing::CommentFixture;
using testing::exec;
using testing::integer;
using testing::make_reply;
using testing::make_thread;
using testing::texts;

using CommentStore = CommentFixture;

// Covers the round trip of a thread with its anchors and replies, and the two text forms of its
// times: "+00:00" in the database, "Z" in JSON.
TEST_F(CommentStore, AThreadComesBackAsItWasAddedWithoutItsMarks) {
    auto comments = store();
    CommentThread thread = make_thread("comment-1-ann", "TRV-abc123", "ann", at(9, 0, 7));
    // The fraction shows that milliseconds survive storage; whole seconds, as in the replies, are
    // written without one.
    thread.timestamp += std::chrono::milliseconds(250);
    thread.comment_type = CommentType::RenderedElement;
    thread.anchor =
        MarkdownBlockAnchor{MarkdownBlockType::ListItem, "- [x] a", "H", 4, {}, true, true};
    thread.dom_anchor = DomElementAnchor{"/p", "#a", "s", "li", {}, {}, 0, 3};
    thread.page_url = "/p";
    thread.original_text = "orig";
    thread.origin = CommentOrigin::Agent;
    // Ids and times run in opposite order here, so the timestamp query below, ordered by id, must
    // give 11:00 before 10:00.
    thread.replies["reply-2-bob"] = make_reply("reply-2-bob", at(10));
    thread.replies["reply-1-cy"] = make_reply("reply-1-cy", at(11));
    // The marks go on a copy, so that `thread` stays the expected result. The insert has no
    // columns for them, and an added thread therefore starts unmarked.
    CommentThread with_marks = thread;
    with_marks.processing_by = "s1";
    with_marks.processing_note = "n";
    with_marks.nudged_to = "s2";
    with_marks.last_addressed_by = "s3";
    with_marks.cancelled_at = at(8);
    add(*comments, with_marks);

    auto stored = comments->get_comment("comment-1-ann");
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(*stored, thread);
    EXPECT_EQ(texts(raw(), "SELECT timestamp FROM comments"),
              std::vector<std::string>{"2025-03-04T09:00:07.250+00:00"});
    EXPECT_EQ(texts(raw(), "SELECT timestamp FROM comment_replies ORDER BY id"),
              (std::vector<std::string>{"2025-03-04T11:00:00+00:00", "2025-03-04T10:00:00+00:00"}));
    EXPECT_NE(to_json_text(*stored).find(R"("timestamp":"2025-03-04T09:00:07.250Z")"),
              std::string::npos);
}

// Covers who sees which draft, the project boundary, and the order of the listings. The ids are
// chosen so that text order, number order and time order differ.
TEST_F(CommentStore, ListingsKeepDraftsToTheirAuthorAndToTheProject) {
    auto comments = store("p1");
    add(*comments, make_thread("comment-2-a", "a", "ann", at(9)));
    add(*comments, make_thread("comment-10-a", "a", "ann", at(10)));
    add(*comments, make_thread("comment-3-draft", "a", "ann", at(11), CommentState::Draft));
    add(*comments, make_thread("comment-4-bob", "a", "bob", at(12), CommentState::Draft));
    add(*comments, make_thread("comment-5-b", "b", "bob", at(8), CommentState::Resolved));
    // A second store on the same file but for another project; its thread must not appear in any
    // listing below.
    add(*store("p2"), make_thread("comment-6-other", "a", "ann", at(13)));

    EXPECT_EQ(ids(comments->list_comments("a").value()),
              (std::vector<std::string>{"comment-10-a", "comment-2-a"}));
    EXPECT_EQ(ids(comments->list_comments(std::nullopt).value()),
              (std::vector<std::string>{"comment-10-a", "comment-2-a", "comment-5-b"}));
    // Without an artifact the order is newest first: ann's draft of 11:00, then 10:00, 9:00 and
    // 8:00. Bob's draft of 12:00 is missing, as the user is ann.
    EXPECT_EQ(ids(comments->list_comments_with_user_drafts(std::nullopt, "ann").value()),
              (std::vector<std::string>{"comment-3-draft", "comment-10-a", "comment-2-a",
                                        "comment-5-b"}));
    // With an artifact the order is by id, not by time: bob's draft is the newest at 12:00 yet
    // comes last, since "comment-4" sorts after "comment-2".
    EXPECT_EQ(ids(comments->list_comments_with_user_drafts("a", "bob").value()),
              (std::vector<std::string>{"comment-10-a", "comment-2-a", "comment-4-bob"}));
    // Author names are compared with case, so "Ann" has no drafts here.
    EXPECT_EQ(ids(comments->list_comments_with_user_drafts("a", "Ann").value()),
              (std::vector<std::string>{"comment-10-a", "comment-2-a"}));

    auto by_artifact = comments->list_comments_by_artifact_with_user_drafts("a", "ann");
    ASSERT_TRUE(by_artifact.ok());
    EXPECT_EQ(by_artifact->artifact_id, "a");
    // Two open threads and ann's own draft; bob's draft is not counted.
    EXPECT_EQ(by_artifact->comments.size(), 3u);
    // Ids sort as text, so "comment-10-a" comes before "comment-2-a".
    EXPECT_EQ(by_artifact->comments.begin()->first, "comment-10-a");

    // An artifact without threads gives an empty listing under the id asked for, not an error.
    auto empty = comments->list_comments_by_artifact("none");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, (ArtifactComments{"none", {}}));
    // A draft is found by id all the same.
    EXPECT_EQ(comments->get_comment("comment-4-bob")->state, CommentState::Draft);
}

// Checks that the page listing goes by time and keeps resolved threads.
TEST_F(CommentStore, PageListingIsOldestFirstWithoutDrafts) {
    auto comments = store();
    // The lowest id has the latest hour, so a listing in id order would fail: the expected result
    // is 9:00, then 11:00, with the 10:00 draft dropped.
    for (auto [id, hour, state] : {std::tuple{"comment-1-x", 11, CommentState::Open},
                                   std::tuple{"comment-2-x", 9, CommentState::Resolved},
                                   std::tuple{"comment-3-x", 10, CommentState::Draft}}) {
        // These threads have no artifact; the page address alone must find them.
        CommentThread thread = make_thread(id, std::nullopt, "ann", at(hour), state);
        thread.page_url = "/docs/a.html";
        add(*comments, thread);
    }
    EXPECT_EQ(ids(comments->list_comments_by_page_url("/docs/a.html").value()),
              (std::vector<std::string>{"comment-2-x", "comment-1-x"}));
    EXPECT_TRUE(comments->list_comments_by_page_url("/other").value().empty());
}

// Covers what set_comment_state changes besides the state: the timestamp of a draft that is
// opened, and the marks of a thread that is resolved.
TEST_F(CommentStore, StateChangesAndTheirSideEffects) {
    auto comments = store();
    add(*comments, make_thread("draft-1", "a", "ann", at(9), CommentState::Draft));
    add(*comments, make_thread("draft-2", "a", "ann", at(9), CommentState::Draft));
    add(*comments, make_thread("open-1", "a", "ann", at(9)));
    ASSERT_TRUE(comments->set_processing("open-1", "s1", "on it").ok());
    ASSERT_TRUE(comments->set_nudged_to("open-1", "s2").ok());

    // The clock moves away from the threads' 9:00, so a rewritten timestamp can be told from one
    // that was kept.
    m_clock.set(at(15, 30));
    ASSERT_TRUE(comments->set_comment_state("draft-1", CommentState::Open).ok());
    // A draft that is resolved directly keeps its 9:00; the new time is for the step from draft to
    // open alone.
    ASSERT_TRUE(comments->set_comment_state("draft-2", CommentState::Resolved).ok());
    // Setting the state a thread already has must leave its time and marks as they are. It also
    // counts as a found row, so the call succeeds.
    ASSERT_TRUE(comments->set_comment_state("open-1", CommentState::Open).ok());
    EXPECT_EQ(comments->get_comment("draft-1")->timestamp, at(15, 30));
    EXPECT_EQ(comments->get_comment("draft-2")->timestamp, at(9));
    CommentThread open = comments->get_comment("open-1").value();
    EXPECT_EQ(open.timestamp, at(9));
    EXPECT_EQ(open.processing_by, "s1");
    EXPECT_EQ(open.nudged_to, "s2");

    // Resolving drops the marks, and the reopening that follows must not restore them. The marks
    // are read after both steps, when the state is open again.
    ASSERT_TRUE(comments->set_comment_state("open-1", CommentState::Resolved).ok());
    ASSERT_TRUE(comments->set_comment_state("open-1", CommentState::Open).ok());
    CommentThread reopened = comments->get_comment("open-1").value();
    EXPECT_EQ(reopened.state, CommentState::Open);
    EXPECT_EQ(reopened.processing_by, std::nullopt);
    EXPECT_EQ(reopened.processing_note, std::nullopt);
    EXPECT_EQ(reopened.last_addressed_by, std::nullopt);
    EXPECT_EQ(reopened.nudged_to, std::nullopt);

    EXPECT_EQ(comments->set_comment_state("nope", CommentState::Open).error(),
              "Comment not found: nope");
}

// Follows one thread through nudge, claim, release and cancel, then checks what each operation
// does with an unknown id.
TEST_F(CommentStore, SessionMarks) {
    auto comments = store();
    add(*comments, make_thread("t", "a", "ann", at(9)));
    // The nudge comes before the claim so that the claim has something to clear.
    ASSERT_TRUE(comments->set_nudged_to("t", "s0").ok());
    ASSERT_TRUE(comments->set_processing("t", "s1", "reading").ok());
    CommentThread claimed = comments->get_comment("t").value();
    EXPECT_EQ(claimed.processing_by, "s1");
    EXPECT_EQ(claimed.last_addressed_by, "s1");
    EXPECT_EQ(claimed.processing_note, "reading");
    EXPECT_EQ(claimed.nudged_to, std::nullopt);

    // Claiming again without a note erases "reading" instead of keeping it.
    ASSERT_TRUE(comments->set_processing("t", "s1", std::nullopt).ok());
    EXPECT_EQ(comments->get_comment("t")->processing_note, std::nullopt);
    // Releasing ends the claim but keeps "s1" as the last addresser, which is how
    // clear_processing_for_session can still find the thread.
    ASSERT_TRUE(comments->clear_processing("t").ok());
    CommentThread released = comments->get_comment("t").value();
    EXPECT_EQ(released.processing_by, std::nullopt);
    EXPECT_EQ(released.last_addressed_by, "s1");

    // Five microseconds must survive: they are stored as ".000005" and read back equal to the
    // clock.
    m_clock.set(at(16, 0, 1) + std::chrono::microseconds(5));
    ASSERT_TRUE(comments->set_cancelled_at_now("t").ok());
    EXPECT_EQ(comments->get_comment("t")->cancelled_at, m_clock.now());
    EXPECT_EQ(texts(raw(), "SELECT cancelled_at FROM comments"),
              std::vector<std::string>{"2025-03-04T16:00:01.000005+00:00"});
    ASSERT_TRUE(comments->clear_cancelled_at("t").ok());
    EXPECT_EQ(comments->get_comment("t")->cancelled_at, std::nullopt);

    using Clear = CommentResult<void> (CommentProvider::*)(std::string_view);
    // Clearing a mark on an unknown thread succeeds, because the wanted end state already holds.
    // Setting a mark or a text there fails, as the checks after the loop show.
    for (Clear clear : {&CommentProvider::clear_processing, &CommentProvider::clear_nudged_to,
                        &CommentProvider::clear_cancelled_at}) {
        EXPECT_TRUE(((*comments).*clear)("missing").ok());
    }
    EXPECT_EQ(comments->set_nudged_to("missing", "s").error(), "Comment not found: missing");
    EXPECT_EQ(comments->set_processing("missing", "s", {}).error(), "Comment not found: missing");
    EXPECT_EQ(comments->set_cancelled_at_now("missing").error(), "Comment not found: missing");
    EXPECT_EQ(comments->update_comment_text("missing", "x").error(), "Comment not found: missing");
}

// Gives session s1 a different kind of mark on t1, t2 and t3, leaves t4 unmarked, and puts t5 in
// another project, so each condition of the clearing has its own thread.
TEST_F(CommentStore, ClearingASessionTouchesOnlyItsOwnMarksInTheProject) {
    auto comments = store("p1");
    add(*comments, make_thread("t1", "a", "ann", at(9)));
    add(*comments, make_thread("t2", "b", "ann", at(9)));
    add(*comments, make_thread("t3", std::nullopt, "ann", at(9)));
    add(*comments, make_thread("t4", "a", "ann", at(9)));
    auto other = store("p2");
    add(*other, make_thread("t5", "a", "ann", at(9)));
    ASSERT_TRUE(comments->set_processing("t1", "s1", "n1").ok());
    ASSERT_TRUE(comments->set_processing("t2", "s2", "n2").ok());
    // This must come after the claim by s2, since a claim removes the nudge. The thread now
    // belongs to s2 and carries a nudge to s1.
    ASSERT_TRUE(comments->set_nudged_to("t2", "s1").ok());
    ASSERT_TRUE(comments->set_processing("t3", "s1", {}).ok());
    ASSERT_TRUE(comments->clear_processing("t3").ok());  // s1 stays its last addresser
    ASSERT_TRUE(other->set_processing("t5", "s1", {}).ok());

    auto cleared = comments->clear_processing_for_session("s1");
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    // The order of the result is not fixed by the query, so it is sorted before the comparison.
    std::sort(cleared->begin(), cleared->end());
    // The list has t2 for its nudge and t3 for its last addresser. t3 has no artifact, which comes
    // back as nullopt. t4 and t5 must be absent.
    EXPECT_EQ(*cleared,
              (std::vector<SessionThread>{{"t1", "a"}, {"t2", "b"}, {"t3", std::nullopt}}));

    CommentThread t1 = comments->get_comment("t1").value();
    EXPECT_EQ(t1.processing_by, std::nullopt);
    EXPECT_EQ(t1.processing_note, std::nullopt);
    EXPECT_EQ(t1.last_addressed_by, std::nullopt);
    // Just the nudge to s1 goes; the claim, note and last addresser of s2 stay.
    CommentThread t2 = comments->get_comment("t2").value();
    EXPECT_EQ(t2.processing_by, "s2");
    EXPECT_EQ(t2.processing_note, "n2");
    EXPECT_EQ(t2.last_addressed_by, "s2");
    EXPECT_EQ(t2.nudged_to, std::nullopt);
    EXPECT_EQ(comments->get_comment("t3")->last_addressed_by, std::nullopt);
    // The same session's claim in project p2 is left alone.
    EXPECT_EQ(comments->get_comment("t5")->processing_by, "s1");

    EXPECT_TRUE(comments->clear_processing_for_session("s1")->empty());
}

// Covers adding, ordering, editing and refusing replies, and the lookup of the artifact that a
// reply or thread belongs to.
TEST_F(CommentStore, Replies) {
    auto comments = store("p1");
    add(*comments, make_thread("t", "a", "ann", at(9)));
    add(*store("p2"), make_thread("elsewhere", "a", "ann", at(9)));

    // Added with the higher id and later time first; the thread must still list its replies by id.
    ASSERT_TRUE(comments->add_reply("t", make_reply("reply-2-x", at(10))).ok());
    ASSERT_TRUE(comments->add_reply("t", make_reply("reply-1-y", at(9))).ok());
    // The thread belongs to p2 while the store is for p1: replies are added by thread id, without
    // a check of the project.
    ASSERT_TRUE(comments->add_reply("elsewhere", make_reply("reply-3-z", at(9))).ok());
    CommentThread thread = comments->get_comment("t").value();
    std::vector<std::string> order;
    for (const auto& [id, reply] : thread.replies) order.push_back(id);
    EXPECT_EQ(order, (std::vector<std::string>{"reply-1-y", "reply-2-x"}));

    EXPECT_EQ(comments->add_reply("missing", make_reply("reply-4-w", at(9))).error(),
              "Comment not found: missing");
    // The refused reply must leave no row behind.
    EXPECT_EQ(integer(raw(), "SELECT COUNT(*) FROM comment_replies WHERE id = 'reply-4-w'"), 0);
    // A taken id of the generated form moves on; a taken id of any other form is refused.
    EXPECT_EQ(comments->add_reply("t", make_reply("reply-1-y", at(9))).value(), "reply-2-y");
    // "r" holds no millisecond that could be raised, so the second insert of it fails with the
    // database's own message.
    ASSERT_TRUE(comments->add_reply("t", make_reply("r", at(9))).ok());
    EXPECT_EQ(comments->add_reply("t", make_reply("r", at(9))).error(),
              "SQLite error: UNIQUE constraint failed: comment_replies.id");
    EXPECT_EQ(comments->add_comment(make_thread("t", "a", "bob", at(9))).error(),
              "SQLite error: UNIQUE constraint failed: comments.id");

    ASSERT_TRUE(comments->update_reply_text("reply-1-y", "edited").ok());
    EXPECT_EQ(comments->get_comment("t")->replies.at("reply-1-y").text, "edited");
    ASSERT_TRUE(comments->update_comment_text("t", "new text").ok());
    EXPECT_EQ(comments->get_comment("t")->text, "new text");
    EXPECT_EQ(comments->update_reply_text("reply-9", "x").error(), "Reply not found: reply-9");

    // The artifact is found through the reply's thread, here one of project p2.
    EXPECT_EQ(comments->artifact_id_for_reply("reply-3-z").value(), "a");
    EXPECT_EQ(comments->artifact_id_for_comment("t").value(), "a");
    EXPECT_EQ(comments->artifact_id_for_reply("reply-9").error(), "Reply not found: reply-9");
    EXPECT_EQ(comments->artifact_id_for_comment("x").error(), "Comment not found: x");
}

// Traces how a taken id is raised, for threads and for the replies added with them.
TEST_F(CommentStore, TakenIdsMoveToTheNextFreeMillisecond) {
    auto comments = store("p1");
    add(*comments, make_thread("comment-100-ann", "a", "ann", at(9)));
    add(*comments, make_thread("comment-101-ann", "a", "ann", at(9)));
    // Leaves a gap at 102 between taken ids, so the search must stop at the first free id and not
    // go past the highest one.
    add(*comments, make_thread("comment-103-ann", "a", "ann", at(9)));
    CommentThread thread = make_thread("comment-100-ann", "a", "ann", at(10));
    thread.replies["reply-7-bob"] = make_reply("reply-7-bob", at(11));
    EXPECT_EQ(comments->add_comment(thread).value(), "comment-102-ann");
    // The same thread again: 100 to 103 are now all taken, 102 by the call before, so 104 is next.
    EXPECT_EQ(comments->add_comment(thread).value(), "comment-104-ann");
    // The thread's own reply moved on too, under the thread's new id.
    EXPECT_EQ(
        texts(raw(), "SELECT id || ' ' || comment_id FROM comment_replies ORDER BY id"),
        (std::vector<std::string>{"reply-7-bob comment-102-ann", "reply-8-bob comment-104-ann"}));
    // Only the id changes on the way; text and time are those that were passed in.
    const CommentThread stored = comments->get_comment("comment-104-ann").value();
    EXPECT_EQ(stored.text, thread.text);
    EXPECT_EQ(stored.timestamp, at(10));

    // Another author's id of the same millisecond is not in the way.
    EXPECT_EQ(comments->add_comment(make_thread("comment-100-bo", "a", "bo", at(9))).value(),
              "comment-100-bo");
    // 7 was taken by the first thread's reply and 8 by the second's, so the search ends at 9,
    // although the three replies belong to different threads.
    EXPECT_EQ(comments->add_reply("comment-100-ann", make_reply("reply-7-bob", at(12))).value(),
              "reply-9-bob");
}

// However many ids writers took before it, an id moves on until it is free: a number of
// attempts would run out under many writers of one author.
TEST_F(CommentStore, MovingOnPassesALongRunOfTakenIds) {
    // Fills ids 1000 to 1999 for one author, so the next free one is 1000 + 1000 =
    // "comment-2000-ann".
    constexpr int TAKEN = 1000;
    auto comments = store("p1");
    // One recursive statement makes the rows: it starts at 1000 and adds one while ms is below
    // 1999, which gives 1000 rows. The columns not named here stay at their defaults.
    exec(raw(),
         "WITH RECURSIVE t(ms) AS (SELECT 1000 UNION ALL SELECT ms + 1 FROM t WHERE ms < " +
             std::to_string(1000 + TAKEN - 1) +
             ") INSERT INTO comments (id, project_id, artifact_id, author, timestamp, state, "
             "comment_type, text, origin) SELECT 'comment-' || ms || '-ann', 'p1', 'a', 'ann', "
             "'2025-01-01T00:00:00+00:00', 'open', 'artifact-document', 't', 'user' FROM t");
    EXPECT_EQ(comments->add_comment(make_thread("comment-1000-ann", "a", "ann", at(9))).value(),
              "comment-" + std::to_string(1000 + TAKEN) + "-ann");
    // The 1000 prepared rows and the one just added: no row was replaced on the way.
    EXPECT_EQ(integer(raw(), "SELECT COUNT(*) FROM comments"), TAKEN + 1);
}

// Covers deletion of a thread, of an artifact's threads and of one reply, and how far each one
// reaches.
TEST_F(CommentStore, Deletion) {
    auto comments = store("p1");
    CommentThread thread = make_thread("t", "a", "ann", at(9));
    thread.replies["reply-1-x"] = make_reply("reply-1-x", at(10));
    add(*comments, thread);
    add(*comments, make_thread("t2", "a", "ann", at(9)));
    add(*comments, make_thread("t3", "b", "ann", at(9)));
    add(*store("p2"), make_thread("t4", "a", "ann", at(9)));

    ASSERT_TRUE(comments->delete_comment("t").ok());
    // The reply went with its thread, so deleting it now finds nothing.
    EXPECT_EQ(comments->delete_reply("reply-1-x").error(), "Reply not found: reply-1-x");
    EXPECT_EQ(comments->delete_comment("t").error(), "Comment not found: t");
    EXPECT_TRUE(comments->clear_nudged_to("t").ok());

    // Just t2 is left to delete: t is gone already, t3 has artifact b, and t4 has artifact a but
    // in project p2. Nothing left to delete gives 0, not an error.
    EXPECT_EQ(comments->delete_comments_for_artifact("a").value(), 1u);
    EXPECT_EQ(comments->delete_comments_for_artifact("a").value(), 0u);
    EXPECT_EQ(texts(raw(), "SELECT id FROM comments ORDER BY id"),
              (std::vector<std::string>{"t3", "t4"}));

    ASSERT_TRUE(comments->add_reply("t3", make_reply("reply-2-x", at(10))).ok());
    ASSERT_TRUE(comments->delete_reply("reply-2-x").ok());
    // The thread stays when its last reply is deleted.
    EXPECT_TRUE(comments->get_comment("t3")->replies.empty());
}

TEST_F(CommentStore, ProjectIdIsTheOneItWasMadeWith) {
    EXPECT_EQ(store("p-empty")->project_id(), "p-empty");
}

}  // namespace
}  // namespace tarvic::db

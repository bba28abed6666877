// The comment handlers on a real database: what they store, what they show, how store failures
// read, and the one warning a reply may write.
#include "commands/comment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/display/comment.h"
#include "commands/style.h"
#include "db/comment_test_util.h"

namespace tarvic::commands::comment {
namespace {

using db::testing::at;
using db::testing::make_reply;
using db::testing::make_thread;

// 2025-03-04 12:00:00 UTC in milliseconds.
constexpr const char* NOON_MS = "1741089600000";

// These tests run the handlers against a store from the fixture and pass in m_clock, so the ids,
// which hold the clock's milliseconds, can be compared exactly. A typical test seeds threads with
// add(), calls a handler through ok() or failure(), compares the whole output text, and then reads
// the thread back with get_comment() to see what was really stored. Styling is a global switch
// that is off around each fixture test, and the one test of colors turns it on for itself. The
// preview test at the end needs neither store nor clock.
class CommentHandlers : public db::testing::CommentFixture {
  protected:
    // The expected texts hold no escape codes, so styling must be off before a handler renders
    // anything.
    void SetUp() override { style::set_enabled(false); }
    // StylesMarkTheRightPieces turns styling on; without this reset the colors would leak into
    // tests that run later in the same process.
    void TearDown() override { style::set_enabled(false); }

    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. After an unexpected error the test goes on with an empty
    // text.
    std::string ok(HandlerResult result) {
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message());
        return result.ok() ? *result : std::string();
    }
    // The mirror of ok(): an unexpected success is recorded and gives an empty text, which then
    // matches none of the expected messages either.
    std::string failure(HandlerResult result) {
        EXPECT_FALSE(result.ok());
        return result.ok() ? std::string() : result.error().message();
    }
};

TEST_F(CommentHandlers, AddStoresAnOpenDocumentThreadAndReportsIt) {
    auto s = store();
    // The fixture's clock stands at noon when a test begins, so the id can be written down before
    // the call.
    const std::string id = std::string("comment-") + NOON_MS + "-cli";
    EXPECT_EQ(ok(handle_add(*s, "TRV-abc123", "Looks off", "cli", CommentOrigin::User,
                            OutputFormat::Human, m_clock)),
              "\u2713 Comment added to TRV-abc123 (" + id + ")\n");
    auto stored = s->get_comment(id);
    ASSERT_TRUE(stored.ok()) << stored.error();
    // Comparing a whole thread also pins the fields the handler is not asked to show, such as
    // state and type. Only the text is changed, because make_thread fills in "text of {id}".
    CommentThread want = make_thread(id, "TRV-abc123", "cli", at(12));
    want.text = "Looks off";
    EXPECT_EQ(*stored, want);

    // Noon plus 7 ms gives 1741089600007, the number in the next id.
    m_clock.set(at(12) + std::chrono::milliseconds(7));
    // The keys appear in alphabetical order because nlohmann::json keeps objects sorted, not
    // because of the order in which they are set.
    EXPECT_EQ(ok(handle_add(*s, "TRV-abc123", "Again", "agent-1", CommentOrigin::Agent,
                            OutputFormat::Json, m_clock)),
              "{\n  \"artifact_id\": \"TRV-abc123\",\n  \"comment_id\": \"comment-1741089600007-"
              "agent-1\",\n  \"status\": \"ok\"\n}\n");
    // The output does not show the origin, so it is read back from the store.
    EXPECT_EQ(s->get_comment("comment-1741089600007-agent-1")->origin, CommentOrigin::Agent);
}

// The clock stands still here, so both calls would arrive at the id ending in 000-cli. The second
// must be stored under the next free millisecond, 001, and the handler must report that id and not
// the one it first formed.
TEST_F(CommentHandlers, TwoAddsInOneMillisecondAreBothStoredAndReportTheirIds) {
    auto s = store();
    ok(handle_add(*s, "A-1", "one", "cli", CommentOrigin::User, OutputFormat::Human, m_clock));
    EXPECT_EQ(
        ok(handle_add(*s, "A-1", "two", "cli", CommentOrigin::User, OutputFormat::Raw, m_clock)),
        "\u2713 Comment added to A-1 (comment-1741089600001-cli)\n");
    EXPECT_EQ(s->get_comment("comment-1741089600001-cli")->text, "two");
    // Replies follow the same rule: two in the same millisecond on c1 end in 000 and 001.
    add(*s, make_thread("c1", "A-1", "ann", at(9)));
    ok(handle_reply(*s, "c1", "first", "cli", CommentOrigin::User, OutputFormat::Raw, m_clock));
    EXPECT_EQ(ok(handle_reply(*s, "c1", "second", "cli", CommentOrigin::User, OutputFormat::Raw,
                              m_clock)),
              "\u2713 Reply added to c1 (reply-1741089600001-cli)\n");
}

TEST_F(CommentHandlers, ReplyReportsAndOnlyAnAgentClearsProcessing) {
    auto s = store();
    add(*s, make_thread("c1", "A-1", "ann", at(9)));
    // The marker is set before both replies, so that the first shows it surviving a user's reply
    // and the second shows it going away.
    ASSERT_TRUE(s->set_processing("c1", "session-7", "on it").ok());

    const std::string reply_id = std::string("reply-") + NOON_MS + "-cli";
    EXPECT_EQ(
        ok(handle_reply(*s, "c1", "Fixed", "cli", CommentOrigin::User, OutputFormat::Raw, m_clock)),
        "\u2713 Reply added to c1 (" + reply_id + ")\n");
    EXPECT_EQ(s->get_comment("c1")->processing_by, "session-7");

    // 13:00 is 3,600,000 ms after noon, which makes the next id reply-1741093200000-bot.
    m_clock.set(at(13));
    EXPECT_EQ(ok(handle_reply(*s, "c1", "Done", "bot", CommentOrigin::Agent, OutputFormat::Json,
                              m_clock)),
              "{\n  \"comment_id\": \"c1\",\n  \"reply_id\": \"reply-1741093200000-bot\",\n"
              "  \"status\": \"ok\"\n}\n");
    const CommentThread thread = *s->get_comment("c1");
    // Clearing takes the note away together with the session, so no note is left without its
    // owner.
    EXPECT_EQ(thread.processing_by, std::nullopt);
    EXPECT_EQ(thread.processing_note, std::nullopt);
    // An ASSERT, because at() below throws when the reply is missing.
    ASSERT_EQ(thread.replies.size(), 2u);
    EXPECT_EQ(thread.replies.at("reply-1741093200000-bot").origin, CommentOrigin::Agent);
    EXPECT_EQ(thread.replies.at("reply-1741093200000-bot").text, "Done");
}

// A store whose processing marker cannot be cleared.
class StuckMarkerStore : public db::DbCommentProvider {
  public:
    using DbCommentProvider::DbCommentProvider;
    // Only this call is replaced. The reply itself still goes to the real database, so the test
    // can tell a failed clearing from a failed reply.
    CommentResult<void> clear_processing(std::string_view) override { return err("disk gone"); }
};

TEST_F(CommentHandlers, AFailedMarkerClearingIsAWarningAndTheReplyStands) {
    // Built by hand over a database in the fixture's directory, since the handler has to meet the
    // overriding class.
    StuckMarkerStore s("p1", std::move(db::open_at(m_dir / "tarvic.db")).value(), m_clock);
    add(s, make_thread("c1", "A-1", "ann", at(9)));
    ::testing::internal::CaptureStderr();
    auto replied =
        handle_reply(s, "c1", "x", "bot", CommentOrigin::Agent, OutputFormat::Human, m_clock);
    // Fetching the text also ends the capture, so messages of later failures reach the real
    // standard error again.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[tarvic] Failed to clear processing_by on 'c1': disk gone\n");
    EXPECT_TRUE(replied.ok());
    // The reply is stored although the clearing failed; reporting an error instead would invite
    // the user to send it twice.
    EXPECT_EQ(s.get_comment("c1")->replies.size(), 1u);
}

// The store's own sentence is kept behind the "Parse error: " prefix. The delete call asks for
// JSON and still gets the same plain message: errors do not follow the output format.
TEST_F(CommentHandlers, UnknownThreadsAreParseErrorsWithTheStoreText) {
    auto s = store();
    EXPECT_EQ(failure(handle_reply(*s, "nope", "x", "cli", CommentOrigin::User, OutputFormat::Human,
                                   m_clock)),
              "Parse error: Comment not found: nope");
    EXPECT_EQ(failure(handle_resolve(*s, "nope", OutputFormat::Human)),
              "Parse error: Comment not found: nope");
    EXPECT_EQ(failure(handle_delete(*s, "nope", OutputFormat::Json)),
              "Parse error: Comment not found: nope");
}

// Two threads let each command run once as text and once as JSON. c1 is resolved before it is
// deleted, which also shows that a resolved thread can still be removed.
TEST_F(CommentHandlers, ResolveAndDeleteReport) {
    auto s = store();
    add(*s, make_thread("c1", "A-1", "ann", at(9)));
    add(*s, make_thread("c2", "A-1", "ann", at(10)));
    EXPECT_EQ(ok(handle_resolve(*s, "c1", OutputFormat::Human)),
              "\u2713 Comment c1 marked as resolved\n");
    EXPECT_EQ(s->get_comment("c1")->state, CommentState::Resolved);
    EXPECT_EQ(ok(handle_resolve(*s, "c2", OutputFormat::Json)),
              "{\n  \"comment_id\": \"c2\",\n  \"resolved\": true,\n  \"status\": \"ok\"\n}\n");
    EXPECT_EQ(ok(handle_delete(*s, "c1", OutputFormat::Raw)), "\u2713 Comment c1 deleted\n");
    EXPECT_EQ(ok(handle_delete(*s, "c2", OutputFormat::Json)),
              "{\n  \"comment_id\": \"c2\",\n  \"deleted\": true,\n  \"status\": \"ok\"\n}\n");
    EXPECT_FALSE(s->get_comment("c1").ok());
}

// The threads are dated 9:00, 11:00 and 12:00, and the newest comes first, so c2 stands above c1.
// The draft c3 would lead the list, but it is neither shown nor counted.
TEST_F(CommentHandlers, ListShowsThreadsWithTypeAuthorArtifactRepliesAndResolvedMark) {
    auto s = store();
    CommentThread first = make_thread("c1", "A-1", "ann", at(9));
    first.replies.emplace("r1", make_reply("r1", at(10)));
    // A thread without an artifact is listed as being on "unknown".
    CommentThread second = make_thread("c2", std::nullopt, "bob", at(11), CommentState::Resolved);
    second.comment_type = CommentType::CodeLine;
    second.replies.emplace("r2", make_reply("r2", at(11, 5)));
    second.replies.emplace("r3", make_reply("r3", at(11, 6)));
    CommentThread draft = make_thread("c3", "A-1", "ann", at(12), CommentState::Draft);
    add(*s, first);
    add(*s, second);
    add(*s, draft);
    EXPECT_EQ(ok(handle_list(*s, std::nullopt, OutputFormat::Raw)),
              "\u25cf 2 comment(s)\n\n"
              "  c2 code-line by bob on unknown \u2713 resolved\n"
              "    text of c2\n"
              "    \u21b3 2 replies\n\n"
              "  c1 artifact-document by ann on A-1\n"
              "    text of c1\n"
              "    \u21b3 1 reply\n\n");
    // An artifact without threads is a success with its own sentence, or an empty array and a
    // count of 0 in JSON, not an error.
    EXPECT_EQ(ok(handle_list(*s, "B-2", OutputFormat::Human)), "No comments found.\n");
    EXPECT_EQ(ok(handle_list(*s, "B-2", OutputFormat::Json)),
              "{\n  \"comments\": [],\n  \"count\": 0\n}\n");
}

// Within one artifact the older c1 comes before c2, while the listing of the whole project puts
// the newest first.
TEST_F(CommentHandlers, ListJsonHoldsTheThreadsJsonFormsInStoreOrder) {
    auto s = store();
    CommentThread thread = make_thread("c1", "A-1", "ann", at(9));
    thread.replies.emplace("r1", make_reply("r1", at(10)));
    add(*s, thread);
    add(*s, make_thread("c2", "A-1", "ann", at(10)));
    const std::string text = ok(handle_list(*s, "A-1", OutputFormat::Json));
    // The inner braces become a JSON array because their elements are objects; nlohmann::json
    // makes an object only from a list of pairs that start with a string.
    nlohmann::json want = {
        {"comments",
         {to_json_value(thread), to_json_value(make_thread("c2", "A-1", "ann", at(10)))}},
        {"count", 2}};
    EXPECT_EQ(text, want.dump(2) + "\n");
    // The expected value above is built with the same to_json_value, so a renamed key would change
    // both sides alike. These literal checks pin the key names themselves.
    EXPECT_NE(text.find("\"artifactId\": \"A-1\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"commentType\": \"artifact-document\""), std::string::npos) << text;
}

TEST_F(CommentHandlers, StylesMarkTheRightPieces) {
    style::set_enabled(true);
    CommentThread thread = make_thread("c1", "A-1", "ann", at(9), CommentState::Resolved);
    // The renderer is called directly, without a store. The green run of the resolved mark
    // includes the space before it, so an open thread leaves no trailing blank.
    EXPECT_EQ(display::comment::render_list({thread}, OutputFormat::Human),
              "\x1b[32m\u25cf\x1b[0m 1 comment(s)\n\n"
              "  \x1b[1mc1\x1b[0m \x1b[2martifact-document\x1b[0m by \x1b[36mann\x1b[0m on "
              "\x1b[33mA-1\x1b[0m\x1b[32m \u2713 resolved\x1b[0m\n"
              "    text of c1\n\n");
    EXPECT_EQ(display::comment::render_list({}, OutputFormat::Human),
              "\x1b[2mNo comments found.\x1b[0m\n");
}

// The limit is 120 bytes: 120 stay whole, while 121 become 117 plus three dots, 120 again. The
// accented text has 116 + 2 + 10 = 128 bytes, and since byte 117 falls inside the accented letter
// the cut moves back to 116, giving 119 with the dots.
TEST(CommentPreview, LongTextsAreCutToByteLimitsAtCharacterBoundaries) {
    const std::string a120(120, 'a');
    const std::string a121(121, 'a');
    // "é" is two bytes: at 116..117 it would be cut in two by a cut after byte 117.
    const std::string accented = std::string(116, 'a') + "\u00e9" + std::string(10, 'b');
    const std::string newline = "line one\nline two";
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {a120, a120},
        {a121, std::string(117, 'a') + "..."},
        {accented, std::string(116, 'a') + "..."},
        {newline, newline},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(display::comment::preview(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace tarvic::commands::comment

// Tests of the comment records' JSON forms, the anchor readers and the id generators.
#include "core/types/comment.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/test_clock.h"

namespace tarvic {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// 2025-03-04T05:06:07Z
const TimePoint T0 = TimePoint(seconds(1741064767));

// Leaves state, comment type and origin at their defaults, so the expected "open",
// "artifact-document" and "user" also pin the defaults in the header.
CommentThread minimal_thread() {
    CommentThread thread;
    thread.id = "comment-1-ann";
    thread.author = "ann";
    thread.timestamp = T0;
    thread.text = "Looks off";
    return thread;
}

// Sets every optional member, including those of the nested records, so the order and sorting
// tests see every key. A new optional member should be filled in here too.
CommentThread full_thread() {
    CommentThread thread = minimal_thread();
    thread.artifact_id = "TRV-abc123";
    thread.state = CommentState::Resolved;
    thread.comment_type = CommentType::CodeLine;
    // Aggregate values follow the declaration order: block index 3, heading level 2, is a
    // checkbox, not checked. The final false proves that a set false is written and not dropped.
    thread.anchor =
        MarkdownBlockAnchor{MarkdownBlockType::Heading, "Intro", "Top", 3, 2, true, false};
    thread.original_text = "orig";
    // The commit timestamp of -5 exercises the signed number path.
    thread.code_context = DiffLineContext{
        "src/a.cc", 7, DiffSide::Right, "x", "@@", CommitInfo{"abc", "ab", "m", "me", -5}, "abc"};
    thread.dom_anchor = DomElementAnchor{"/p", "#a", "snap", "p", "H", "sel", 1, 4};
    thread.page_url = "/p";
    thread.origin = CommentOrigin::Agent;
    thread.processing_by = "s1";
    thread.processing_note = "working";
    thread.nudged_to = "s2";
    thread.last_addressed_by = "s3";
    thread.cancelled_at = T0 + milliseconds(250);
    // The second reply is inserted first on purpose: the expected text lists reply-1-cy ahead of
    // reply-2-bob, which shows that ids decide the order.
    thread.replies["reply-2-bob"] =
        CommentReply{"reply-2-bob", "bob", T0, "second", CommentOrigin::User};
    thread.replies["reply-1-cy"] = CommentReply{"reply-1-cy", "cy", T0 + nanoseconds(123456000),
                                                "first", CommentOrigin::Agent};
    return thread;
}

// No optional is set, so this also proves that unset members leave no key behind, while an empty
// reply map still appears as {}.
TEST(CommentJson, AMinimalThreadHasEightKeys) {
    EXPECT_EQ(to_json_text(minimal_thread()),
              R"({"id":"comment-1-ann","author":"ann","timestamp":"2025-03-04T05:06:07Z",)"
              R"("state":"open","commentType":"artifact-document","text":"Looks off",)"
              R"("origin":"user","replies":{}})");
}

// Compares the complete text, so a reordered, renamed or dropped key fails here. Stored anchors
// use this form, so a change to the expected text is a change of the stored format.
TEST(CommentJson, TextFormKeepsDeclarationOrder) {
    EXPECT_EQ(
        to_json_text(full_thread()),
        R"({"id":"comment-1-ann","artifactId":"TRV-abc123","author":"ann",)"
        R"("timestamp":"2025-03-04T05:06:07Z","state":"resolved","commentType":"code-line",)"
        R"("text":"Looks off","anchor":{"blockType":"heading","contentSnapshot":"Intro",)"
        R"("precedingHeading":"Top","blockIndexAtCreation":3,"headingLevel":2,"isCheckbox":true,)"
        R"("checkboxChecked":false},"originalText":"orig","codeContext":{"filePath":"src/a.cc",)"
        R"("lineNumber":7,"side":"right","lineContent":"x","diffHunk":"@@","commit":{"hash":"abc",)"
        R"("shortHash":"ab","message":"m","author":"me","timestamp":-5},"commitHash":"abc"},)"
        R"("domAnchor":{"pageUrl":"/p","selector":"#a","contentSnapshot":"snap","tagName":"p",)"
        R"("precedingHeading":"H","selectedText":"sel","selectionStart":1,"selectionEnd":4},)"
        R"("pageUrl":"/p","origin":"agent","processingBy":"s1","processingNote":"working",)"
        R"("nudgedTo":"s2","lastAddressedBy":"s3","cancelledAt":"2025-03-04T05:06:07.250Z",)"
        R"("replies":{"reply-1-cy":{"id":"reply-1-cy","author":"cy",)"
        R"("timestamp":"2025-03-04T05:06:07.123456Z","text":"first","origin":"agent"},)"
        R"("reply-2-bob":{"id":"reply-2-bob","author":"bob","timestamp":"2025-03-04T05:06:07Z",)"
        R"("text":"second","origin":"user"}}})");
}

TEST(CommentJson, ValueFormSortsKeysAndHasTheSameMembers) {
    CommentThread thread = full_thread();
    nlohmann::json value = to_json_value(thread);
    // Parsing the text form sorts its keys, so the comparison covers members and values but not
    // their order.
    EXPECT_EQ(value, nlohmann::json::parse(to_json_text(thread)));
    std::string dumped = json::dump(value);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    // "blockIndexAtCreation" precedes "blockType" because the keys first differ at "I" and "T".
    EXPECT_EQ(dumped.rfind(R"({"anchor":{"blockIndexAtCreation":3,"blockType":"heading",)", 0), 0u)
        << dumped;
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    // All 19 thread keys in byte order; the shorter "origin" sorts before "originalText", which
    // begins with it.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "anchor", "artifactId", "author", "cancelledAt", "codeContext",
                        "commentType", "domAnchor", "id", "lastAddressedBy", "nudgedTo", "origin",
                        "originalText", "pageUrl", "processingBy", "processingNote", "replies",
                        "state", "text", "timestamp"}));
}

TEST(CommentJson, TextsEscapeOnlyQuotesBackslashesAndControls) {
    CommentThread thread = minimal_thread();
    thread.text = "q\"b\\n\n\x01\x1f\t\b\f\r é/<";
    std::string text = to_json_text(thread);
    EXPECT_NE(text.find(R"("text":"q\"b\\n\n\u0001\u001f\t\b\f\r é/<")"), std::string::npos)
        << text;
}

TEST(CommentJson, TimesUseTheFewestFractionDigits) {
    struct Case {
        nanoseconds offset;
        const char* text;
    };
    // Fractions grow in groups of three digits: half a second gives .500 and not .5, microseconds
    // give six digits and a single nanosecond gives nine. Whole seconds, with no fraction, are
    // covered by the thread tests.
    const Case cases[] = {
        {nanoseconds(500000000), "2025-03-04T05:06:07.500Z"},
        {nanoseconds(123456000), "2025-03-04T05:06:07.123456Z"},
        {nanoseconds(1), "2025-03-04T05:06:07.000000001Z"},
    };
    for (const Case& c : cases) {
        CommentReply reply{"r", "a", T0 + c.offset, "t", CommentOrigin::User};
        EXPECT_NE(to_json_text(reply).find(c.text), std::string::npos) << to_json_text(reply);
    }
}

TEST(CommentIds, MillisecondsAndTheTextUnchanged) {
    // 250,999,999 ns is just short of 251 ms, so an expected 250 shows that the time is floored
    // and not rounded.
    TestClock clock(T0 + nanoseconds(250999999));
    EXPECT_EQ(generate_comment_id("Jane Doe", clock), "comment-1741064767250-Jane Doe");
    EXPECT_EQ(generate_reply_id("bob", clock), "reply-1741064767250-bob");
    // One nanosecond before 1970 floors to -1 ms; truncation toward zero would give "reply-0-x".
    // The double hyphen is the separator followed by the minus sign.
    TestClock before_1970(TimePoint(nanoseconds(-1)));
    EXPECT_EQ(generate_reply_id("x", before_1970), "reply--1-x");
}

TEST(CommentIds, NextMillisecondKeepsTheForm) {
    // The first five ids advance, covering a carry, a number that gains a digit, a step from -1 to
    // 0 and an empty text. The rest give nothing: no separator after the number, no digits, an
    // unknown prefix, the largest 64-bit value and a number that doesn't fit.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"comment-1741064767250-Jane Doe", "comment-1741064767251-Jane Doe"},
        {"reply-1741064767259-bob", "reply-1741064767260-bob"},
        {"comment-9-a-b", "comment-10-a-b"},
        {"reply--1-x", "reply-0-x"},
        {"comment-5-", "comment-6-"},
        {"comment-5", std::nullopt},
        {"comment--x", std::nullopt},
        {"comment-x-1", std::nullopt},
        {"thread-5-a", std::nullopt},
        {"comment-9223372036854775807-a", std::nullopt},
        {"comment-99999999999999999999-a", std::nullopt},
    };
    for (const auto& [id, next] : cases) EXPECT_EQ(next_millisecond_id(id), next) << id;
}

// RenderedElement and HorizontalRule are the last entries of their tables, so a name lost earlier
// in either would shift them and fail here. "Code-file" shows that matching is case-sensitive.
TEST(CommentEnums, TextsRoundTrip) {
    EXPECT_EQ(to_string(CommentType::RenderedElement), "rendered-element");
    EXPECT_EQ(to_string(MarkdownBlockType::HorizontalRule), "horizontal-rule");
    EXPECT_EQ(parse_comment_type("code-file"), CommentType::CodeFile);
    EXPECT_EQ(parse_comment_type("Code-file"), std::nullopt);
    EXPECT_EQ(parse_comment_state("draft"), CommentState::Draft);
    EXPECT_EQ(parse_comment_origin("agent"), CommentOrigin::Agent);
}

TEST(AnchorReaders, DefaultsAndRoundTrips) {
    auto empty = parse_markdown_block_anchor("{}");
    // The assertion stops the test before the result is dereferenced, and prints the reader's
    // message.
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, MarkdownBlockAnchor{});
    EXPECT_EQ(to_json_text(*empty),
              R"({"blockType":"paragraph","contentSnapshot":"","blockIndexAtCreation":0})");

    // White space around the object is accepted, and keys may come in any order; writing the
    // anchor again restores the declared order and adds the two defaulted texts.
    auto dom = parse_dom_element_anchor(R"( {"selector":"#x","pageUrl":"/p"} )");
    ASSERT_TRUE(dom.ok()) << dom.error();
    EXPECT_EQ(to_json_text(*dom),
              R"({"pageUrl":"/p","selector":"#x","contentSnapshot":"","tagName":""})");

    // Combines three leniencies: null for an optional member, an unknown key with nested content,
    // and 255, the highest value the 8-bit level can hold.
    auto nulls = parse_markdown_block_anchor(
        R"({"precedingHeading":null,"extra":{"deep":[1,2]},"headingLevel":255})");
    ASSERT_TRUE(nulls.ok()) << nulls.error();
    EXPECT_EQ(to_json_text(*nulls), R"({"blockType":"paragraph","contentSnapshot":"",)"
                                    R"("blockIndexAtCreation":0,"headingLevel":255})");

    // 4294967295 is the highest 32-bit line number; the Errors test uses the next one up.
    auto diff = parse_diff_line_context(
        R"({"filePath":"a","lineNumber":4294967295,"side":"right","commit":null})");
    ASSERT_TRUE(diff.ok()) << diff.error();
    EXPECT_EQ(diff->side, DiffSide::Right);
    EXPECT_EQ(diff->line_number, 4294967295u);
    EXPECT_FALSE(diff->commit.has_value());

    // The empty braces leave the commit's middle members unset, so the round trip also checks that
    // keys left out are read back as unset.
    DiffLineContext full{"f", 1, DiffSide::Left, "l", "h", CommitInfo{"c", {}, {}, {}, 9}, "c"};
    EXPECT_EQ(parse_diff_line_context(to_json_text(full)).value(), full);
}

TEST(AnchorReaders, Errors) {
    struct Case {
        const char* json;
        int record;  // 0 Markdown block, 1 diff line, 2 page element
        const char* message;
    };
    // When several required keys are missing, the first one checked is named, hence filePath in
    // the first two cases. The values just past each range, 4294967296 and 256, must fail instead
    // of wrapping to 0.
    const Case cases[] = {
        {R"({"side":"left"})", 1, "missing field `filePath`"},
        {R"({"lineNumber":1})", 1, "missing field `filePath`"},
        {R"({"filePath":"a","lineNumber":1})", 1, "missing field `side`"},
        {R"({"page_url":"/p","selector":"#a"})", 2, "missing field `pageUrl`"},
        {R"({"filePath":"a","lineNumber":-1,"side":"left"})", 1,
         "invalid value: integer `-1`, expected u32"},
        {R"({"filePath":"a","lineNumber":4294967296,"side":"left"})", 1,
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"headingLevel":256})", 0, "invalid value: integer `256`, expected u8"},
        {R"({"pageUrl":"/p","selector":"#a","selectionStart":1.5})", 2,
         "invalid type: floating point `1.5`, expected u32"},
        {R"({"filePath":"a","lineNumber":1,"side":"Left"})", 1,
         "unknown variant `Left`, expected `left` or `right`"},
        {R"({"blockType":"image"})", 0, "unknown variant `image`, expected one of"},
        {R"({"pageUrl":"/p","selector":"#a","selector":"#a"})", 2, "duplicate field `selector`"},
        {R"({"pageUrl":null,"selector":"#a"})", 2, "invalid type: unit value, expected a string"},
        {R"({"contentSnapshot":null})", 0, "invalid type: unit value, expected a string"},
        {R"({"filePath":"a","lineNumber":1,"side":"left","commit":{"shortHash":"x"}})", 1,
         "missing field `hash`"},
        {R"([])", 0, "invalid type: sequence, expected struct MarkdownBlockAnchor"},
        {R"({} x)", 0, "trailing characters"},
    };
    for (const Case& c : cases) {
        std::string error;
        // The record number selects the parser; a number outside 0 to 2 would leave the message
        // empty and fail the comparison below.
        if (c.record == 0) error = parse_markdown_block_anchor(c.json).error();
        if (c.record == 1) error = parse_diff_line_context(c.json).error();
        if (c.record == 2) error = parse_dom_element_anchor(c.json).error();
        // Only the start of the message is compared, because the reader's text goes on to give the
        // position.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.json << " gave " << error;
    }
}

}  // namespace
}  // namespace tarvic

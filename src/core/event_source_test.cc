// Tests of change notifications: JSON both ways and the diagnostic text form.
#include "core/event_source.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tarvic {
namespace {

// Checks the JSON writer, the strict reader and the debug text of change notifications against
// exact strings. notification() supplies a plain record without artifact or session, and read()
// parses a literal and passes it to the reader under test. The writing cases run both ways: the
// record must give the JSON, and that JSON must give back an equal record. The failure cases pin
// the whole message, so a change of wording breaks them too.
ChangeNotification notification() { return {"p-1", "comment", "created", "comment-1-ann", {}, {}}; }

rec::R<ChangeNotification> read(std::string_view text) {
    auto value = json::parse(text);
    // A literal that is not valid JSON is reported here with its text, apart from any failure of
    // the reader.
    EXPECT_TRUE(value.ok()) << text;
    return read_change_notification(*value);
}

TEST(ChangeNotificationJson, Writing) {
    struct Case {
        ChangeNotification notification;
        const char* json;
    };
    ChangeNotification with_artifact = notification();
    with_artifact.artifact_id = "TRV-abc123";
    // The session is present with no member set. It has to be written as an empty object and must
    // not collapse into an absent session.
    ChangeNotification empty_session = {"p", "session", "created", "s1", {}, {SessionChangeData{}}};
    // The innermost braces follow the member order: no exit code, the tags a and b, a count of 2.
    ChangeNotification subscribers = {"p",  "session", "subscriber-changed",
                                      "s1", {},        {SessionChangeData{{}, {{"a", "b"}}, 2}}};
    // A negative exit code with both subscriber members unset, so neither of their keys may
    // appear.
    ChangeNotification exited = {"p",  "session", "exited",
                                 "s1", "A",       {SessionChangeData{-1, {}, {}}}};
    const Case cases[] = {
        {notification(),
         R"({"projectId":"p-1","entityType":"comment","action":"created","entityId":"comment-1-ann"})"},
        {with_artifact,
         R"({"projectId":"p-1","entityType":"comment","action":"created","entityId":"comment-1-ann",)"
         R"("artifactId":"TRV-abc123"})"},
        {empty_session,
         R"({"projectId":"p","entityType":"session","action":"created","entityId":"s1",)"
         R"("data":{"session":{}}})"},
        {subscribers,
         R"({"projectId":"p","entityType":"session","action":"subscriber-changed","entityId":"s1",)"
         R"("data":{"session":{"subscriberTags":["a","b"],"subscriberCount":2}}})"},
        {exited, R"({"projectId":"p","entityType":"session","action":"exited","entityId":"s1",)"
                 R"("artifactId":"A","data":{"session":{"exitCode":-1}}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json_text(c.notification), c.json);
        auto back = read(c.json);
        // ASSERT ends the test on a failed read, because the next line dereferences the result.
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(*back, c.notification);
    }
}

TEST(ChangeNotificationJson, ReadingIsLenientOnlyWhereItMayBe) {
    // Unknown keys stand at both levels, extra in the notification and x in data, and both
    // optional values are null.
    auto extra = read(R"({"projectId":"p","entityType":"t","action":"a","entityId":"e",)"
                      R"("extra":[1],"artifactId":null,"data":{"session":null,"x":1}})");
    ASSERT_TRUE(extra.ok()) << extra.error().text();
    EXPECT_EQ(*extra, (ChangeNotification{"p", "t", "a", "e", {}, {}}));
    // Nulls and unknown keys leave no trace: writing the record again gives just the four required
    // texts.
    EXPECT_EQ(to_json_text(*extra),
              R"({"projectId":"p","entityType":"t","action":"a","entityId":"e"})");

    // Here the session is an object whose members are null or, for subscriberCount, absent. Both
    // leave the member unset, but the session itself stays present and equals a default one.
    auto nulls = read(R"({"projectId":"p","entityType":"t","action":"a","entityId":"e",)"
                      R"("data":{"session":{"exitCode":null,"subscriberTags":null}}})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(nulls->data.session, SessionChangeData{});

    struct Case {
        const char* json;
        const char* message;
    };
    // Each case breaks one rule. The numbers lie one step out of range: -1 and 4294967296 (2^32)
    // for u32, 2147483648 (2^31) for i32. The last input is valid JSON whose top level is a
    // string.
    const Case cases[] = {
        {R"({"projectId":"p","entityType":"t","action":"a"})", "missing field `entityId`"},
        {R"({"projectId":"p","entityType":"t","action":"a","entityId":5})",
         "invalid type: integer `5`, expected a string"},
        {R"({"projectId":"p","entityType":"t","action":"a","entityId":"e","data":null})",
         "invalid type: unit value, expected struct ChangeData"},
        {R"({"projectId":"p","entityType":"t","action":"a","entityId":"e","projectId":"q"})",
         "duplicate field `projectId`"},
        {R"({"projectId":"p","entityType":"t","action":"a","entityId":"e",)"
         R"("data":{"session":{"subscriberCount":-1}}})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"projectId":"p","entityType":"t","action":"a","entityId":"e",)"
         R"("data":{"session":{"subscriberCount":4294967296}}})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"projectId":"p","entityType":"t","action":"a","entityId":"e",)"
         R"("data":{"session":{"exitCode":2147483648}}})",
         "invalid value: integer `2147483648`, expected i32"},
        {R"("text")", "invalid type: string \"text\", expected struct ChangeNotification"},
    };
    for (const Case& c : cases) {
        auto result = read(c.json);
        ASSERT_FALSE(result.ok()) << c.json;
        EXPECT_EQ(result.error().message, c.message) << c.json;
    }
}

TEST(ChangeNotificationDebug, ShowsEveryFieldByName) {
    EXPECT_EQ(to_debug_string(notification()),
              "ChangeNotification { project_id: \"p-1\", entity_type: \"comment\", action: "
              "\"created\", entity_id: \"comment-1-ann\", artifact_id: None, data: ChangeData { "
              "session: None } }");
    // The entity id holds a quote and a newline, which must come out escaped on a single line. The
    // mix of set and unset members shows Some and None side by side.
    ChangeNotification session = {"p",      "session", "exited",
                                  "s\"1\n", "A",       {SessionChangeData{-1, {{"a", "b"}}, {}}}};
    EXPECT_EQ(to_debug_string(session),
              "ChangeNotification { project_id: \"p\", entity_type: \"session\", action: "
              "\"exited\", entity_id: \"s\\\"1\\n\", artifact_id: Some(\"A\"), data: ChangeData { "
              "session: Some(SessionChangeData { exit_code: Some(-1), subscriber_tags: "
              "Some([\"a\", \"b\"]), subscriber_count: None }) } }");
}

}  // namespace
}  // namespace tarvic

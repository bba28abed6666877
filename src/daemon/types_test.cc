// Session records: their exact JSON, the reader's defaults and refusals, the forms a status may
// take, session events with the tag anywhere, and native terminal titles.
#include "daemon/types.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/test_records.h"

namespace tarvic::daemon::types {
namespace {

using test::sample_info;

// The tests push JSON text through rec::read_json with one of the strict readers and compare the
// outcome as text. read_back returns the rewritten JSON on success and the error message on
// refusal, so one table can hold accepted and refused inputs side by side. Expected messages
// include the line and column, which makes the exact length of each input part of the test. Writer
// tests also read their output back and compare the objects.
template <class T, class Read>
std::string read_back(std::string_view json, Read read) {
    auto value = rec::read_json(json, read);
    // When a case is refused unexpectedly, the message itself appears in the failed comparison.
    return value.ok() ? to_json(*value) : value.error().text();
}

TEST(SessionInfo, AbsentMembersAreNullExceptTheExitCode) {
    SessionInfo info = sample_info();
    EXPECT_EQ(to_json(info), test::SAMPLE_INFO_JSON);
    // The members not set here keep the sample's values, so the text below pins the whole record,
    // with exitCode between status and cols.
    info.artifact_id = "a";
    info.action_id = "b";
    info.status = SessionStatus::Exited;
    // A negative code shows that the member is signed.
    info.exit_code = -1;
    info.needs_input = true;
    EXPECT_EQ(to_json(info),
              R"({"id":"s1","label":"Build","artifactId":"a","actionId":"b","codeRoot":"/p",)"
              R"("sessionPath":"/p/sub","pid":4242,"status":"exited","exitCode":-1,"cols":80,)"
              R"("rows":24,"created":"2024-06-01T10:00:00Z","needsInput":true})");
    // Comparing whole objects would catch a member that the writer and the reader treat
    // differently.
    auto read = rec::read_json(to_json(info), read_session_info);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, info);
}

TEST(SessionInfo, Reader) {
    // The members that follow status in most cases. Because they come last, the columns of status
    // errors depend only on the short text before them.
    const std::string rest = R"("codeRoot":"/p","sessionPath":"/p","pid":7,"cols":80,"rows":24,)"
                             R"("created":"c","needsInput":false)";
    // The first 7 in `rest` is the pid, so this replacement touches nothing else.
    std::string minus_pid = rest;
    minus_pid.replace(minus_pid.find("7"), 1, "-7");
    // The one output expected from the first four inputs: a missing and a null optional read
    // alike, and the object forms of a status are written back as the plain name.
    const std::string written =
        R"({"id":"s1","label":"L","artifactId":null,"actionId":null,"codeRoot":"/p",)"
        R"("sessionPath":"/p","pid":7,"status":"exited","cols":80,"rows":24,"created":"c",)"
        R"("needsInput":false})";
    // Columns count from 1 and point at the offending value. The text up to and including
    // "status": is 32 characters long, so a bad status is reported at column 33, and the 1 inside
    // {"exited":1} at column 43. A missing field is reported at the start of the object, a
    // duplicate at its second key. 2147483648 is one more than an i32 can hold, and names are
    // compared with case, so `Exited` is unknown.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"s1","label":"L","status":"exited",)" + rest + "}", written},
        {R"({"id":"s1","label":"L","status":"exited","exitCode":null,"artifactId":null,)" + rest +
             "}",
         written},
        {R"({"id":"s1","label":"L","status":{"exited":null},)" + rest + "}", written},
        {R"({"id":"s1","label":"L","status":{"exited":{}},)" + rest + "}", written},
        {R"({"id":"s1","label":"L","status":"Exited",)" + rest + "}",
         "unknown variant `Exited`, expected `running` or `exited` at line 1 column 33"},
        {R"({"id":"s1","label":"L","status":1,)" + rest + "}",
         "invalid type: integer `1`, expected variant identifier at line 1 column 33"},
        {R"({"id":"s1","label":"L","status":{"exited":1},)" + rest + "}",
         "invalid type: integer `1`, expected unit variant at line 1 column 43"},
        {R"({"id":"s1","label":"L","status":{"exited":null,"running":null},)" + rest + "}",
         "invalid value: map, expected map with a single key at line 1 column 33"},
        {R"({"id":"s1","label":"L","status":"running","codeRoot":"/p","sessionPath":"/p",)"
         R"("pid":7,"cols":80,"rows":24,"needsInput":false})",
         "missing field `created` at line 1 column 1"},
        {R"({"id":"s1","label":"L","status":"running",)" + minus_pid + "}",
         "invalid value: integer `-7`, expected u32 at line 1 column 84"},
        {R"({"id":"s1","label":"L","status":"running","exitCode":2147483648,)" + rest + "}",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 54"},
        {R"({"id":"s1","id":"s1"})", "duplicate field `id` at line 1 column 12"},
        {R"([])", "invalid type: sequence, expected struct SessionInfo at line 1 column 1"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(read_back<SessionInfo>(json, read_session_info), expected) << json;
    }
}

TEST(CreateSessionOptions, MinimalObjectReadsWithDefaults) {
    // The keys are given out of table order on purpose of the check below: the reader takes them
    // in any order, while the writer returns to the order of the table.
    const std::string json = R"({"shellArgs":[],"shell":"sh","rows":0,"cols":0,)"
                             R"("projectPath":"/p","label":"L","sessionId":"s"})";
    auto read = rec::read_json(json, read_create_session_options);
    ASSERT_TRUE(read.ok()) << read.error().text();
    // Members not set below keep their defaults: empty strings, zero sizes and absent optionals.
    // The input holds zero for cols and rows because those keys may not be left out.
    CreateSessionOptions expected;
    expected.session_id = "s";
    expected.label = "L";
    expected.project_path = "/p";
    expected.shell = "sh";
    EXPECT_EQ(*read, expected);
    // Defaults are written out in full, so projectId appears as an empty string and the absent
    // optionals as null.
    EXPECT_EQ(to_json(*read),
              R"({"sessionId":"s","label":"L","projectPath":"/p","projectId":"","cols":0,)"
              R"("rows":0,"artifactId":null,"actionId":null,"cwdOverride":null,"shell":"sh",)"
              R"("shellArgs":[],"command":null,"commandLabel":null,"argv":null,"env":null,)"
              R"("ptyTraceDir":null})");
}

TEST(CreateSessionOptions, Refusals) {
    // These 61 characters fix the columns below: the value of shellArgs starts at column 74 and
    // its first element at 75, and with an empty list the value of cols starts at 84.
    const std::string head = R"({"sessionId":"s","label":"L","projectPath":"/p","shell":"sh",)";
    // 65536 is one more than a u16 can hold, and 80.0 is refused for its type although it is a
    // whole number. projectId may be missing, yet an explicit null is refused because the member
    // is a plain string. A repeated env name is an error at its second key, so neither value
    // silently wins.
    const std::pair<std::string, std::string> cases[] = {
        {head + R"("cols":1,"rows":1})", "missing field `shellArgs` at line 1 column 1"},
        {head + R"("shellArgs":[],"cols":65536,"rows":1})",
         "invalid value: integer `65536`, expected u16 at line 1 column 84"},
        {head + R"("shellArgs":[],"cols":-1,"rows":1})",
         "invalid value: integer `-1`, expected u16 at line 1 column 84"},
        {head + R"("shellArgs":[],"cols":80.0,"rows":1})",
         "invalid type: floating point `80.0`, expected u16 at line 1 column 84"},
        {head + R"("shellArgs":[1],"cols":1,"rows":1})",
         "invalid type: integer `1`, expected a string at line 1 column 75"},
        {head + R"("shellArgs":[],"cols":1,"rows":1,"projectId":null})",
         "invalid type: unit value, expected a string at line 1 column 107"},
        {head + R"("shellArgs":[],"cols":1,"rows":1,"env":{"A":"1","A":"2"}})",
         "duplicate entry with key \"A\" at line 1 column 110"},
        {head + R"("shellArgs":[],"cols":1,"rows":1,"env":{"A":1}})",
         "invalid type: integer `1`, expected a string at line 1 column 106"},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(read_back<CreateSessionOptions>(json, read_create_session_options), expected)
            << json;
    }
}

TEST(SessionEvent, WriterBytesForEveryKind) {
    using namespace session_event;
    // RawJson text goes out exactly as it stands, so the quotes around bell are part of the stored
    // text, whereas the data member is an ordinary string that the writer quotes. Exit appears
    // with and without a code to show the null form and a negative number.
    const std::pair<SessionEvent, std::string> cases[] = {
        {Data{"s1", "aGk="}, R"({"type":"data","session_id":"s1","data":"aGk="})"},
        {GridDiff{"s1", RawJson{R"({"cols":2,"rows":1})"}},
         R"({"type":"gridDiff","session_id":"s1","diff":{"cols":2,"rows":1}})"},
        {OscEvent{"s1", RawJson{R"("bell")"}},
         R"({"type":"oscEvent","session_id":"s1","event":"bell"})"},
        {Exit{"s1", std::nullopt, false},
         R"({"type":"exit","session_id":"s1","exit_code":null,"should_remove":false})"},
        {Exit{"s1", -9, true},
         R"({"type":"exit","session_id":"s1","exit_code":-9,"should_remove":true})"},
        {Notification{"s1", std::nullopt, "b"},
         R"({"type":"notification","session_id":"s1","title":null,"body":"b"})"},
        {NeedsInput{"s1", true}, R"({"type":"needsInput","session_id":"s1","needs_input":true})"},
        {Created{sample_info()}, R"({"type":"created","info":)" + to_json(sample_info()) + "}"},
    };
    for (const auto& [event, json] : cases) {
        EXPECT_EQ(to_json(event), json);
        // The same bytes must read back to an equal event, which also checks that the tag picks
        // the right alternative.
        auto read = rec::read_json(json, read_session_event);
        ASSERT_TRUE(read.ok()) << json << ": " << read.error().text();
        EXPECT_EQ(*read, event) << json;
    }
}

TEST(SessionEvent, Reader) {
    // The first input has its tag last, so the reader cannot rely on seeing the type before the
    // members. The unknown key x is dropped, and a missing exit_code or title comes back as null.
    // The diff keeps its own member order because it is carried as text. should_remove must be
    // present even though the struct gives it a default of false. An unknown tag is reported at
    // its value, column 9, right after the 8 characters that open the object.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"session_id":"s","should_remove":true,"type":"exit"})",
         R"({"type":"exit","session_id":"s","exit_code":null,"should_remove":true})"},
        {R"({"type":"notification","body":"b","session_id":"s","x":1})",
         R"({"type":"notification","session_id":"s","title":null,"body":"b"})"},
        {R"({"type":"gridDiff","session_id":"s","diff":{"rows":[{"row":0}],"cols":1}})",
         R"({"type":"gridDiff","session_id":"s","diff":{"rows":[{"row":0}],"cols":1}})"},
        {R"({"type":"Exit","session_id":"s","should_remove":true})",
         "unknown variant `Exit`, expected one of `data`, `gridDiff`, `oscEvent`, `exit`, "
         "`notification`, `needsInput`, `created` at line 1 column 9"},
        {R"({"session_id":"s"})", "missing field `type` at line 1 column 1"},
        {R"({"type":"exit","session_id":"s"})", "missing field `should_remove` at line 1 column 1"},
        {R"({"type":"gridDiff","session_id":"s"})", "missing field `diff` at line 1 column 1"},
        {R"({"type":"data","session_id":"s","data":[1]})",
         "invalid type: sequence, expected a string at line 1 column 40"},
        {R"({"type":"created","info":null})",
         "invalid type: unit value, expected struct SessionInfo at line 1 column 26"},
        {R"("data")",
         "invalid type: string \"data\", expected internally tagged enum SessionEvent at line 1 "
         "column 1"},
    };
    for (auto [json, expected] : cases) {
        EXPECT_EQ(read_back<SessionEvent>(json, read_session_event), expected) << json;
    }
}

TEST(SessionInfo, NativeTerminalTitle) {
    struct Case {
        std::string id;
        std::string label;
        // nullopt and an empty text are separate inputs that must give the same title.
        std::optional<std::string_view> context;
        std::string title;
    };
    const std::string long_label(40, 'L');
    // The cases sit on both sides of the two limits. An id of 11 characters is cut to 8 and one of
    // 5 stays whole; a context of 24 digits stays whole and one of 25 is cut. The accented letter
    // takes two bytes in UTF-8, so 24 of them are 48 bytes and would be cut if bytes were counted;
    // nine of them as an id keep eight.
    const Case cases[] = {
        {"abcdefghijk", "Build", std::nullopt, "Build \u00b7 trv:abcdefgh"},
        {"abcde", "Build", std::nullopt, "Build \u00b7 trv:abcde"},
        {"abcde", "Build", "", "Build \u00b7 trv:abcde"},
        {"abcdefgh", "Build", "Fix login", "Fix login \u00b7 Build \u00b7 trv:abcdefgh"},
        {"s", "B", "123456789012345678901234", "123456789012345678901234 \u00b7 B \u00b7 trv:s"},
        {"s", "B", "1234567890123456789012345",
         "123456789012345678901234\u2026 \u00b7 B \u00b7 trv:s"},
        // Characters, not bytes.
        {"s", "B",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 \u00b7 B \u00b7 trv:s"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "B", std::nullopt,
         "B \u00b7 trv:\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
        // The label is never cut.
        {"s", long_label, "ctx", "ctx \u00b7 " + long_label + " \u00b7 trv:s"},
    };
    for (const Case& c : cases) {
        // Starts from a fresh sample each time, so no case sees the id or label of the one before;
        // the title uses no other member of the record.
        SessionInfo info = sample_info();
        info.id = c.id;
        info.label = c.label;
        EXPECT_EQ(info.native_terminal_title(c.context), c.title);
    }
}

}  // namespace
}  // namespace tarvic::daemon::types

// Responses: the writer's exact bytes for every variant, and what the strict reader accepts and
// refuses with which message.
#include "daemon/response.h"

#include <gtest/gtest.h>

#include <string>

#include "daemon/test_records.h"

namespace tarvic::daemon::protocol {
namespace {

using types::test::sample_info;
using types::test::SAMPLE_INFO_JSON;

// A value and its exact bytes, checked in both directions: the value must serialize to the text,
// and the text must read back as an equal value.
struct ResponseGolden {
    Response response;
    std::string json;
};

// Each variant needs at least one entry, because the test that walks this list fails for an index
// it never met. Variants with an optional member appear twice, once with it absent and once with
// it present, since the two forms differ in their bytes.
std::vector<ResponseGolden> response_goldens() {
    using namespace response;
    ChangeNotification change;
    change.project_id = "p";
    change.entity_type = "session";
    change.action = "exited";
    change.entity_id = "s1";
    // An exit code of 0 is a value and must be written, while the absent member between the two
    // numbers must leave no key: the expected JSON holds just exitCode 0 and subscriberCount 2.
    change.data.session = SessionChangeData{0, std::nullopt, 2u};
    return {
        {Pong{}, R"({"type":"Pong"})"},
        {Status{12, 3, "0.1.0", PROTOCOL_VERSION, "0b7e4b2e-1b0c-4c3a-9a5e-2f9d2f1e7c11"},
         R"({"type":"Status","uptime_secs":12,"clients":3,"version":"0.1.0",)"
         R"("protocol_version":4256227789,"daemon_generation":"0b7e4b2e-1b0c-4c3a-9a5e-2f9d2f1e7c11"})"},
        {Ok{}, R"({"type":"Ok"})"},
        {Error{"Session not found: s\"1\""},
         R"({"type":"Error","message":"Session not found: s\"1\""})"},
        {GitCredential{}, R"({"type":"GitCredential","token":null})"},
        {GitCredential{"gho_t"}, R"({"type":"GitCredential","token":"gho_t"})"},
        {GitAuthStarted{"ABCD-1234", "https://github.com/login/device", "dc", 5, 900},
         R"({"type":"GitAuthStarted","user_code":"ABCD-1234",)"
         R"("verification_uri":"https://github.com/login/device","device_code":"dc",)"
         R"("interval":5,"expires_in":900})"},
        {GitAuthPoll{"pending", std::nullopt}, R"({"type":"GitAuthPoll","status":"pending"})"},
        {GitAuthPoll{"error", "access_denied"},
         R"({"type":"GitAuthPoll","status":"error","message":"access_denied"})"},
        {SessionCreated{sample_info()},
         R"({"type":"SessionCreated","info":)" + SAMPLE_INFO_JSON + "}"},
        {Sessions{}, R"({"type":"Sessions","sessions":[]})"},
        {Sessions{{sample_info(), sample_info()}},
         R"({"type":"Sessions","sessions":[)" + SAMPLE_INFO_JSON + "," + SAMPLE_INFO_JSON + "]}"},
        {SessionInfo{}, R"({"type":"SessionInfo","info":null})"},
        {SessionInfo{sample_info()}, R"({"type":"SessionInfo","info":)" + SAMPLE_INFO_JSON + "}"},
        {SubscribeOk{}, R"({"type":"SubscribeOk"})"},
        {SessionEvent{types::session_event::NeedsInput{"s1", true}},
         R"({"type":"SessionEvent","event":{"type":"needsInput","session_id":"s1",)"
         R"("needs_input":true}})"},
        {ScrollbackRange{"s1", 7, types::RawJson{R"({"hyperlinks":[],"rows":[]})"}},
         R"({"type":"ScrollbackRange","session_id":"s1","start":7,)"
         R"("range":{"hyperlinks":[],"rows":[]}})"},
        {ChangeEvent{change},
         R"({"type":"ChangeEvent","event":{"projectId":"p","entityType":"session",)"
         R"("action":"exited","entityId":"s1","data":{"session":{"exitCode":0,)"
         R"("subscriberCount":2}}}})"},
        {Heartbeat{}, R"({"type":"Heartbeat"})"},
        {Goodbye{"daemon shutting down (requested by client)"},
         R"js({"type":"Goodbye","reason":"daemon shutting down (requested by client)"})js"},
    };
}

TEST(Response, WriterBytesAndReadBackForEveryVariant) {
    // One flag per variant, set by the variant's index. This relies on RESPONSE_NAMES having the
    // same length and order as the alternatives of Response.
    std::vector<bool> seen(RESPONSE_NAMES.size());
    for (const ResponseGolden& g : response_goldens()) {
        seen[g.response.index()] = true;
        EXPECT_EQ(serialize(g.response), g.json);
        auto read = deserialize_response(g.json);
        // This must be an ASSERT, since the next line dereferences the result, which holds no
        // value after a failed read.
        ASSERT_TRUE(read.ok()) << g.json << ": " << read.error().text();
        EXPECT_TRUE(*read == g.response) << g.json;
    }
    // A variant added to Response and RESPONSE_NAMES without a golden entry fails here, and the
    // message gives its name.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << RESPONSE_NAMES[i];
}

// Folds both outcomes into one string: the rewritten JSON on success, the error text on failure.
// An unexpected refusal therefore shows its reason in the failed comparison, and no caller has to
// unwrap a result.
std::string read_response_text(std::string_view json) {
    auto read = deserialize_response(json);
    return read.ok() ? serialize(*read) : read.error().text();
}

// Each pair is an input and the form it takes when written again, so the right side also shows
// what reading drops or normalizes. Unknown members vanish, even when repeated or when they carry
// another variant's field name, such as `message` in a Heartbeat. Absent optionals come back as
// null or as no key, depending on the field's rule.
TEST(Response, ReaderAcceptsWhatTheDaemonMaySend) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"type":"Pong","extra":{"a":[1]},"extra":2})", R"({"type":"Pong"})"},
        {R"({"type":"Heartbeat","message":5})", R"({"type":"Heartbeat"})"},
        {R"({"type":"GitCredential"})", R"({"type":"GitCredential","token":null})"},
        {R"({"type":"GitAuthPoll","message":null,"status":"complete"})",
         R"({"type":"GitAuthPoll","status":"complete"})"},
        {R"({"type":"SessionInfo"})", R"({"type":"SessionInfo","info":null})"},
        // The members of Status in any order, the tag last, a large uptime.
        {R"({"daemon_generation":"g","protocol_version":1,"version":"v","clients":4294967295,)"
         R"("uptime_secs":18446744073709551615,"type":"Status"})",
         R"({"type":"Status","uptime_secs":18446744073709551615,"clients":4294967295,)"
         R"("version":"v","protocol_version":1,"daemon_generation":"g"})"},
        // The range is kept as it came, whatever its kind.
        {R"({"type":"ScrollbackRange","session_id":"s","start":0,"range":null})",
         R"({"type":"ScrollbackRange","session_id":"s","start":0,"range":null})"},
        {R"({"type":"ScrollbackRange","session_id":"s","start":0,"range":-2.5e-7})",
         R"({"type":"ScrollbackRange","session_id":"s","start":0,"range":-2.5e-7})"},
        {R"({"type":"ScrollbackRange","session_id":"s","start":0,"range":[1, "\u00e9\n", {"z": 1, "a": [true, false]}]})",
         R"({"type":"ScrollbackRange","session_id":"s","start":0,"range":[1,"é\n",{"z":1,"a":[true,false]}]})"},
        {"{\"type\":\"Ok\"}\n\n", R"({"type":"Ok"})"},
    };
    for (auto [json, written] : cases) EXPECT_EQ(read_response_text(json), written) << json;
}

// Written out by hand rather than built from RESPONSE_NAMES, so that a renamed or reordered
// variant changes the error text and is caught here.
constexpr std::string_view ALL_VARIANTS =
    "one of `Pong`, `Status`, `Ok`, `Error`, `GitCredential`, `GitAuthStarted`, `GitAuthPoll`, "
    "`SessionCreated`, `Sessions`, `SessionInfo`, `SubscribeOk`, `SessionEvent`, "
    "`ScrollbackRange`, `ChangeEvent`, `Heartbeat`, `Goodbye`";

// Error texts are compared whole, position included, so a change of wording or of column breaks
// this test. Columns count from 1, except for empty input, which reports column 0.
TEST(Response, ReaderRefusals) {
    // A Status that lacks just `clients`, ending in a comma so that each case can append its own.
    // The head is 92 characters long and `"clients":` takes 10 more, so a bad value starts at
    // column 103 in all four cases that use it.
    const std::string status_head = R"({"type":"Status","uptime_secs":1,"version":"v",)"
                                    R"("protocol_version":1,"daemon_generation":"g",)";
    // The column tells what was at fault. A missing field points at the object's opening brace,
    // column 1 here. A duplicate points at the second key: {"type":"Ok", fills 13 columns, so the
    // repeated `type` is at 14. A wrong type or range points at the value. In the last case the
    // 127 brackets fill columns 18 to 144, and the innermost one, the 128th level counting the
    // outer object, is refused although `x` is an unknown member that would otherwise be ignored.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"("Pong")",
         "invalid type: string \"Pong\", expected internally tagged enum Response at "
         "line 1 column 1"},
        {R"(["Pong"])",
         "invalid type: sequence, expected internally tagged enum Response at line "
         "1 column 1"},
        {R"({"message":"m"})", "missing field `type` at line 1 column 1"},
        {R"({"type":"Ok","type":"Ok"})", "duplicate field `type` at line 1 column 14"},
        {R"({"type":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"({"type":"pong"})",
         "unknown variant `pong`, expected " + std::string(ALL_VARIANTS) + " at line 1 column 9"},
        {R"({"type":"GOODBYE","reason":"r"})", "unknown variant `GOODBYE`, expected " +
                                                   std::string(ALL_VARIANTS) +
                                                   " at line 1 column 9"},
        {R"({"type":"Ok"} {"type":"Ok"})", "trailing characters at line 1 column 15"},
        {R"({"type":"Error"})", "missing field `message` at line 1 column 1"},
        {R"({"type":"Error","message":"a","message":"b"})",
         "duplicate field `message` at line 1 column 31"},
        {R"({"type":"Goodbye","reason":null})",
         "invalid type: unit value, expected a string at line 1 column 28"},
        {R"({"type":"Status","clients":1})", "missing field `uptime_secs` at line 1 column 1"},
        {status_head + R"("clients":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 103"},
        {status_head + R"("clients":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 103"},
        {status_head + R"("clients":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 103"},
        {status_head + R"("clients":"1"})",
         "invalid type: string \"1\", expected u32 at line 1 column 103"},
        {R"({"type":"SessionCreated","info":null})",
         "invalid type: unit value, expected struct SessionInfo at line 1 column 33"},
        {R"({"type":"SessionCreated"})", "missing field `info` at line 1 column 1"},
        {R"({"type":"Sessions","sessions":{}})",
         "invalid type: map, expected a sequence at line 1 column 31"},
        {R"({"type":"ScrollbackRange","session_id":"s","start":0})",
         "missing field `range` at line 1 column 1"},
        {R"({"type":"SessionEvent","event":{"type":"Data"}})",
         "unknown variant `Data`, expected one of `data`, `gridDiff`, `oscEvent`, `exit`, "
         "`notification`, `needsInput`, `created` at line 1 column 40"},
        {R"({"type":"ChangeEvent","event":{"projectId":"p","entityType":"t","action":"a",)"
         R"("entityId":"e","data":null}})",
         "invalid type: unit value, expected struct ChangeData at line 1 column 100"},
        {R"({"type":"Ok","x":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "recursion limit exceeded at line 1 column 144"},
    };
    for (const auto& [json, message] : cases) {
        auto read = deserialize_response(json);
        // ASSERT again, because error() on the next line is meaningful only for a failed read.
        ASSERT_FALSE(read.ok()) << json;
        EXPECT_EQ(read.error().text(), message) << json;
    }
}

// The two 32-bit members get different values, 2 and the protocol version, so a copy that
// exchanged them would fail.
TEST(Response, DaemonStatusCopiesTheStatusFields) {
    response::Status status{99, 2, "0.1.0", PROTOCOL_VERSION, "gen"};
    // The number is spelled out instead of using PROTOCOL_VERSION, so a new version must be
    // entered here, in the hexadecimal check below and in the Status golden text.
    EXPECT_EQ(to_daemon_status(status), (DaemonStatus{99, 2, "0.1.0", 4256227789u, "gen"}));
    EXPECT_EQ(PROTOCOL_VERSION, 0xFDB0E1CDu);
}

}  // namespace
}  // namespace tarvic::daemon::protocol

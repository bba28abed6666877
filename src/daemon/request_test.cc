// Requests: the writer's exact bytes for every kind, what the strict reader accepts and refuses
// with which message, and the diagnostic form with its secrets hidden.
#include "daemon/request.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::daemon::protocol {
namespace {

// Checks requests through their public functions with tables of input and expected text. The
// golden list pairs request values with exact JSON and is run in both directions; the reader tests
// then feed hand-written JSON and compare either the rewritten request or the full error message
// with its line and column. The last test compares log text. The sample options and change built
// at the top are shared by the golden and log tests, so altering a member there means altering the
// expected strings in both.
types::CreateSessionOptions sample_options() {
    types::CreateSessionOptions o;
    o.session_id = "s1";
    o.label = "Build";
    o.project_path = "/p";
    o.project_id = "proj";
    o.cols = 80;
    o.rows = 24;
    o.artifact_id = "a1";
    o.shell = "/bin/zsh";
    o.shell_args = {"-l"};
    // Set while command stays unset, so the expected texts show an optional list with a value
    // beside optional texts without one.
    o.argv = std::vector<std::string>{"claude", "--resume"};
    // The value sk-secret must appear in the JSON but not in the log form, which lists only the
    // names API_KEY and TERM.
    o.env = types::Environment{{"API_KEY", "sk-secret"}, {"TERM", "xterm"}};
    return o;
}

// Mirrors sample_options member by member in wire order. The keys are camelCase, unlike the
// snake_case keys of the request around them, and the optionals left unset there, such as actionId
// and ptyTraceDir, appear as null.
const std::string SAMPLE_OPTIONS_JSON =
    R"({"sessionId":"s1","label":"Build","projectPath":"/p","projectId":"proj","cols":80,)"
    R"("rows":24,"artifactId":"a1","actionId":null,"cwdOverride":null,"shell":"/bin/zsh",)"
    R"("shellArgs":["-l"],"command":null,"commandLabel":null,"argv":["claude","--resume"],)"
    R"("env":{"API_KEY":"sk-secret","TERM":"xterm"},"ptyTraceDir":null})";

// Leaves the artifact id and the session data unset. The JSON drops them altogether instead of
// writing null as the session options do, while the log form still prints both as None.
ChangeNotification sample_change() {
    ChangeNotification n;
    n.project_id = "p";
    n.entity_type = "artifact";
    n.action = "updated";
    n.entity_id = "a1";
    return n;
}

// One request and the exact bytes it must be written as; reading those bytes must give an equal
// request.
struct Golden {
    Request request;
    std::string json;
};

std::vector<Golden> goldens() {
    using namespace request;
    // The modifier flags stand in the order ctrl, alt, shift, meta, so this is Ctrl with a, as the
    // expected JSON spells out.
    term::input_event::Key key{term::KeyName::character(U'a'), {true, false, false, false}};
    return {
        {Ping{}, R"({"type":"Ping"})"},
        {Status{}, R"({"type":"Status"})"},
        {Shutdown{}, R"({"type":"Shutdown"})"},
        {CreateSession{sample_options()},
         R"({"type":"CreateSession","options":)" + SAMPLE_OPTIONS_JSON + "}"},
        {ListSessions{}, R"({"type":"ListSessions","project_path":null})"},
        {ListSessions{"/p \"q\""}, R"({"type":"ListSessions","project_path":"/p \"q\""})"},
        {GetSessionInfo{"s1"}, R"({"type":"GetSessionInfo","session_id":"s1"})"},
        {WriteSession{"s1", {}}, R"({"type":"WriteSession","session_id":"s1","data":[]})"},
        {WriteSession{"s1", {0, 104, 255}},
         R"({"type":"WriteSession","session_id":"s1","data":[0,104,255]})"},
        {SendInput{"s1", key},
         R"({"type":"SendInput","session_id":"s1","event":{"type":"Key","name":{"type":"Char",)"
         R"("value":"a"},"modifiers":{"ctrl":true,"alt":false,"shift":false,"meta":false}}})"},
        {ResizeSession{"s1", 65535, 0},
         R"({"type":"ResizeSession","session_id":"s1","cols":65535,"rows":0})"},
        {KillSession{"s1", true}, R"({"type":"KillSession","session_id":"s1","remove":true})"},
        {RenameSession{"s1", "caf\u00e9\n\t\x01"},
         R"({"type":"RenameSession","session_id":"s1","label":"café\n\t\u0001"})"},
        {NotifySession{"s1", "done", std::nullopt},
         R"({"type":"NotifySession","session_id":"s1","body":"done","title":null})"},
        {NotifySession{"s1", "done", "Claude"},
         R"({"type":"NotifySession","session_id":"s1","body":"done","title":"Claude"})"},
        {SubscribeSession{"s1", "cli"},
         R"({"type":"SubscribeSession","session_id":"s1","subscriber_tag":"cli"})"},
        {UnsubscribeSession{"s1"}, R"({"type":"UnsubscribeSession","session_id":"s1"})"},
        {GetScrollbackRange{"s1", 18446744073709551615u, 4294967295u},
         R"({"type":"GetScrollbackRange","session_id":"s1","start":18446744073709551615,)"
         R"("count":4294967295})"},
        {GetGitCredential{"github.com"}, R"({"type":"GetGitCredential","host":"github.com"})"},
        {StoreGitCredential{"github.com", "ghp_secret"},
         R"({"type":"StoreGitCredential","host":"github.com","token":"ghp_secret"})"},
        {DeleteGitCredential{"github.com"},
         R"({"type":"DeleteGitCredential","host":"github.com"})"},
        {StartGitAuth{"github"}, R"({"type":"StartGitAuth","provider":"github"})"},
        {PollGitAuth{"github", "dc-1"},
         R"({"type":"PollGitAuth","provider":"github","device_code":"dc-1"})"},
        {PublishChange{sample_change()},
         R"({"type":"PublishChange","event":{"projectId":"p","entityType":"artifact",)"
         R"("action":"updated","entityId":"a1"}})"},
        {SubscribeChanges{}, R"({"type":"SubscribeChanges","project_id":null})"},
        {SubscribeChanges{"p"}, R"({"type":"SubscribeChanges","project_id":"p"})"},
        {UnsubscribeChanges{}, R"({"type":"UnsubscribeChanges"})"},
    };
}

TEST(Request, WriterBytesAndReadBackForEveryKind) {
    // One flag per kind name, indexed by the variant's alternative, which relies on the variant
    // and the name list having the same length.
    std::vector<bool> seen(REQUEST_NAMES.size());
    for (const Golden& g : goldens()) {
        seen[g.request.index()] = true;
        EXPECT_EQ(serialize(g.request), g.json);
        auto read = deserialize_request(g.json);
        // Must stop the test on failure, because the next line dereferences the result.
        ASSERT_TRUE(read.ok()) << g.json << ": " << read.error().text();
        // Compares the values themselves, so a member that the writer and reader both dropped
        // would still show up as a difference.
        EXPECT_TRUE(*read == g.request) << g.json;
    }
    // Fails with the kind's name when no golden entry covers it, so a kind added to Request and
    // REQUEST_NAMES also needs an entry in goldens.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << REQUEST_NAMES[i];
}

// Folds both outcomes into one string: the request written out again, or the error text. A test
// can then compare a single value, and an unexpected refusal shows its message in the failure.
std::string read_text(std::string_view json) {
    auto read = deserialize_request(json);
    return read.ok() ? serialize(*read) : read.error().text();
}

// The right-hand side is what the writer makes of the request that was read, not the input itself.
// Fields given as remove, session_id, type therefore come back as type, session_id, remove,
// unknown keys vanish, and a missing optional text returns as null.
TEST(Request, ReaderAcceptsWhatThePeersMaySend) {
    // Views are enough here because both sides are string literals, which outlive the loop.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // The tag anywhere; unknown members skipped whatever their value, even given twice.
        {R"({"remove":false,"x":[1,{"y":null}],"session_id":"s","type":"KillSession"})",
         R"({"type":"KillSession","session_id":"s","remove":false})"},
        {R"({"type":"Ping","session_id":1,"x":1,"x":2})", R"({"type":"Ping"})"},
        {R"({"type":"UnsubscribeChanges","type2":"Ping"})", R"({"type":"UnsubscribeChanges"})"},
        // Optional texts: missing or null is none.
        {R"({"type":"ListSessions"})", R"({"type":"ListSessions","project_path":null})"},
        {R"({"type":"SubscribeChanges","project_id":null})",
         R"({"type":"SubscribeChanges","project_id":null})"},
        {R"({"type":"NotifySession","session_id":"s","body":"b"})",
         R"({"type":"NotifySession","session_id":"s","body":"b","title":null})"},
        // A missing subscriber tag is the empty text.
        {R"({"type":"SubscribeSession","session_id":"s"})",
         R"({"type":"SubscribeSession","session_id":"s","subscriber_tag":""})"},
        // White space around the object; escapes read as their characters.
        {" \r\n\t{ \"type\" : \"GetGitCredential\" , \"host\" : \"h\\u00e9\\/\" }\n ",
         R"({"type":"GetGitCredential","host":"hé/"})"},
        {R"({"type":"ResizeSession","session_id":"s","cols":65535,"rows":0})",
         R"({"type":"ResizeSession","session_id":"s","cols":65535,"rows":0})"},
        // A change notification without payload, and input events with their defaults.
        {R"({"type":"PublishChange","event":{"entityId":"e","action":"a","entityType":"t",)"
         R"("projectId":"p","artifactId":null}})",
         R"({"type":"PublishChange","event":{"projectId":"p","entityType":"t","action":"a",)"
         R"("entityId":"e"}})"},
        {R"({"type":"SendInput","session_id":"s","event":{"type":"Paste","text":"hi"}})",
         R"({"type":"SendInput","session_id":"s","event":{"type":"Paste","text":"hi"}})"},
    };
    for (auto [json, written] : cases) EXPECT_EQ(read_text(json), written) << json;
}

// 127 levels pass, the outer object included; the 128th fails.
std::string nested(int levels) {
    // The object counts as one level, so levels - 1 arrays go inside it: nested(127) holds 126
    // opening brackets. Needs at least 2, since with 1 the key x would have no value and the text
    // would not be JSON.
    return R"({"type":"Ping","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') +
           "}";
}

TEST(Request, NestingLimit) {
    // The key x is unknown to Ping and gets skipped, yet its depth still counts towards the limit.
    EXPECT_EQ(read_text(nested(127)), R"({"type":"Ping"})");
    // The text before the first bracket takes 19 columns, so the brackets start at column 20. The
    // 127th of them opens level 128 and stands at column 19 + 127 = 146, where the reader stops.
    EXPECT_EQ(read_text(nested(128)), "recursion limit exceeded at line 1 column 146");
}

// The tail of the message for an unknown kind. It lists the names in the order of REQUEST_NAMES,
// so adding or moving a kind changes this text too.
constexpr std::string_view ALL_KINDS =
    "one of `Ping`, `Status`, `Shutdown`, `CreateSession`, `ListSessions`, `GetSessionInfo`, "
    "`WriteSession`, `SendInput`, `ResizeSession`, `KillSession`, `RenameSession`, "
    "`NotifySession`, `SubscribeSession`, `UnsubscribeSession`, `GetScrollbackRange`, "
    "`GetGitCredential`, `StoreGitCredential`, `DeleteGitCredential`, `StartGitAuth`, "
    "`PollGitAuth`, `PublishChange`, `SubscribeChanges`, `UnsubscribeChanges`";

// Pins whole messages, positions included. A wrong value is reported where that value starts: in
// {"type":null} the null follows 8 characters, hence column 9. A duplicate is reported at the
// second key, and a missing field at the opening brace of the object that lacks it, which is
// column 1 for the request and column 33 for the change inside PublishChange. Input that ends
// early gives the last position reached, so the empty payload says column 0.
TEST(Request, ReaderRefusals) {
    // The number cases separate two refusals. A whole number outside the field's width is an
    // invalid value, like 65536 or -1 for a u16. Anything read as floating point is an invalid
    // type, even when it is whole: 80.0 and 8e1 both report 80.0. The start value
    // 18446744073709551616 is one above the largest u64, so it is read as floating point too and
    // appears rounded in its message. Strings are owned here because one expected message is
    // joined together with ALL_KINDS at run time.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"42",
         "invalid type: integer `42`, expected internally tagged enum Request at line 1 "
         "column 1"},
        {"null",
         "invalid type: unit value, expected internally tagged enum Request at line 1 "
         "column 1"},
        {R"(["Ping"])",
         "invalid type: sequence, expected internally tagged enum Request at line 1 "
         "column 1"},
        {"{}", "missing field `type` at line 1 column 1"},
        {R"({"session_id":"s"})", "missing field `type` at line 1 column 1"},
        {R"({"type":"Ping","type":"Ping"})", "duplicate field `type` at line 1 column 16"},
        {R"({"type":null})",
         "invalid type: unit value, expected variant identifier at line 1 "
         "column 9"},
        {R"({"type":["Ping"]})",
         "invalid type: sequence, expected variant identifier at line 1 "
         "column 9"},
        {R"({"type":"ping"})",
         "unknown variant `ping`, expected " + std::string(ALL_KINDS) + " at line 1 column 9"},
        {R"({"type":"Ping"}{"type":"Ping"})", "trailing characters at line 1 column 16"},
        {R"({"type":"Ping"} [])", "trailing characters at line 1 column 17"},
        {R"({"type":"Ping")", "EOF while parsing an object at line 1 column 14"},
        // Missing fields, the first in declared order named.
        {R"({"type":"KillSession","session_id":"s"})", "missing field `remove` at line 1 column 1"},
        {R"({"type":"ResizeSession"})", "missing field `session_id` at line 1 column 1"},
        {R"({"type":"ResizeSession","rows":1,"session_id":"s"})",
         "missing field `cols` at line 1 column 1"},
        {R"({"type":"NotifySession","session_id":"s","title":"t"})",
         "missing field `body` at line 1 column 1"},
        {R"({"type":"CreateSession"})", "missing field `options` at line 1 column 1"},
        // Fields given twice.
        {R"({"type":"GetSessionInfo","session_id":"a","session_id":"a"})",
         "duplicate field `session_id` at line 1 column 43"},
        // Wrong kinds of value.
        {R"({"type":"GetSessionInfo","session_id":null})",
         "invalid type: unit value, expected a string at line 1 column 39"},
        {R"({"type":"GetSessionInfo","session_id":7})",
         "invalid type: integer `7`, expected a string at line 1 column 39"},
        {R"({"type":"SubscribeSession","session_id":"s","subscriber_tag":null})",
         "invalid type: unit value, expected a string at line 1 column 62"},
        {R"({"type":"KillSession","session_id":"s","remove":1})",
         "invalid type: integer `1`, expected a boolean at line 1 column 49"},
        {R"({"type":"KillSession","session_id":"s","remove":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 49"},
        {R"({"type":"ListSessions","project_path":5})",
         "invalid type: integer `5`, expected a string at line 1 column 39"},
        // Integer widths.
        {R"({"type":"ResizeSession","session_id":"s","cols":65536,"rows":1})",
         "invalid value: integer `65536`, expected u16 at line 1 column 49"},
        {R"({"type":"ResizeSession","session_id":"s","cols":-1,"rows":1})",
         "invalid value: integer `-1`, expected u16 at line 1 column 49"},
        {R"({"type":"ResizeSession","session_id":"s","cols":80.0,"rows":1})",
         "invalid type: floating point `80.0`, expected u16 at line 1 column 49"},
        {R"({"type":"ResizeSession","session_id":"s","cols":8e1,"rows":1})",
         "invalid type: floating point `80.0`, expected u16 at line 1 column 49"},
        {R"({"type":"GetScrollbackRange","session_id":"s","start":0,"count":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 65"},
        {R"({"type":"GetScrollbackRange","session_id":"s","start":18446744073709551616,"count":0})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 55"},
        // Byte lists.
        {R"({"type":"WriteSession","session_id":"s","data":"abc"})",
         "invalid type: string \"abc\", expected a sequence at line 1 column 48"},
        {R"({"type":"WriteSession","session_id":"s","data":[0,256]})",
         "invalid value: integer `256`, expected u8 at line 1 column 51"},
        {R"({"type":"WriteSession","session_id":"s","data":[-1]})",
         "invalid value: integer `-1`, expected u8 at line 1 column 49"},
        {R"({"type":"WriteSession","session_id":"s","data":null})",
         "invalid type: unit value, expected a sequence at line 1 column 48"},
        // Nested records fail the whole request.
        {R"({"type":"SendInput","session_id":"s","event":{"type":"Key"}})",
         "missing field `name` at line 1 column 46"},
        {R"({"type":"SendInput","session_id":"s","event":{"type":"key","name":{}}})",
         "unknown variant `key`, expected one of `Key`, `Paste`, `Wheel`, `CursorMove`, `Mouse` "
         "at line 1 column 54"},
        {R"({"type":"PublishChange","event":null})",
         "invalid type: unit value, expected struct ChangeNotification at line 1 column 33"},
        {R"({"type":"PublishChange","event":{"projectId":"p","entityType":"t","action":"a"}})",
         "missing field `entityId` at line 1 column 33"},
        {R"({"type":"CreateSession","options":{"sessionId":"s","label":"l","projectPath":"/",)"
         R"("cols":1,"rows":1,"shell":"sh"}})",
         "missing field `shellArgs` at line 1 column 35"},
        // Malformed text.
        {"{\"type\":\"Ping\",\"x\":\"\xC3\"}", "invalid unicode code point at line 1 column 21"},
        {R"({"type":"Ping",})", "trailing comma at line 1 column 16"},
    };
    for (const auto& [json, message] : cases) {
        auto read = deserialize_request(json);
        // Ends the test when a bad input is accepted, since there would be no error to ask for its
        // text.
        ASSERT_FALSE(read.ok()) << json;
        EXPECT_EQ(read.error().text(), message) << json;
    }
}

// Token, typed bytes, pasted text and environment values must not reach the log, but the rest of
// each request should stay readable. The three bytes p, w and newline show as <3 bytes>, the paste
// hunter2 as <7 bytes>, and the credential's host remains beside its redacted token.
TEST(Request, DiagnosticFormsHideSecrets) {
    using namespace request;
    // The expected texts are raw strings, so the \n in the project path is a backslash and an n:
    // the log form escapes a newline and does not break the line. Optionals print as None or
    // Some(...), and nested records print under their own type names.
    const std::pair<Request, std::string> cases[] = {
        {Ping{}, "Ping"},
        {UnsubscribeChanges{}, "UnsubscribeChanges"},
        {KillSession{"s1", true}, R"(KillSession { session_id: "s1", remove: true })"},
        {ListSessions{}, "ListSessions { project_path: None }"},
        {ListSessions{"/p\n"}, R"(ListSessions { project_path: Some("/p\n") })"},
        {GetScrollbackRange{"s", 5, 10},
         R"(GetScrollbackRange { session_id: "s", start: 5, count: 10 })"},
        {StoreGitCredential{"github.com", "ghp_secret"},
         R"(StoreGitCredential { host: "github.com", token: <redacted> })"},
        {WriteSession{"s1", {'p', 'w', '\n'}},
         R"(WriteSession { session_id: "s1", data: <3 bytes> })"},
        {SendInput{"s1", term::input_event::Paste{"hunter2"}},
         R"(SendInput { session_id: "s1", event: Paste { text: <7 bytes> } })"},
        {PublishChange{sample_change()},
         R"(PublishChange { event: ChangeNotification { project_id: "p", entity_type: "artifact", )"
         R"(action: "updated", entity_id: "a1", artifact_id: None, data: ChangeData { session: )"
         R"(None } } })"},
        {CreateSession{sample_options()},
         R"(CreateSession { options: CreateSessionOptions { session_id: "s1", label: "Build", )"
         R"(project_path: "/p", project_id: "proj", cols: 80, rows: 24, artifact_id: Some("a1"), )"
         R"(action_id: None, cwd_override: None, shell: "/bin/zsh", shell_args: ["-l"], )"
         R"(command: None, command_label: None, argv: Some(["claude", "--resume"]), )"
         R"(env: Some(["API_KEY", "TERM"]), pty_trace_dir: None } })"},
    };
    // Compares the full text, so a secret leaking anywhere in it fails, as does a member missing
    // from the form.
    for (const auto& [request, text] : cases) EXPECT_EQ(debug_string(request), text);
}

}  // namespace
}  // namespace tarvic::daemon::protocol

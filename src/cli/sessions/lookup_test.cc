// Session lookup by id prefix, the short project name, and the list's table and JSON forms.
#include "cli/sessions/lookup.h"

#include <gtest/gtest.h>

#include "base/test_clock.h"

namespace tarvic::cli::sessions {
namespace {

using daemon::types::SessionStatus;

// Checks the lookup helpers on hand-made sessions, without a daemon. The builder here fills in a
// fixed project and creation time, and the tests change only the fields they are about. The table
// test pairs that creation time with a fixed clock, so its ages don't depend on when it runs.
SessionInfo session(std::string id, std::string label = "label") {
    SessionInfo info;
    info.id = std::move(id);
    info.label = std::move(label);
    info.code_root = "/work/app";
    info.created = "2026-12-14T01:00:00Z";
    return info;
}

TEST(SessionLookupTest, PrefixMatches) {
    // "abc-1" and "abd-2" share "ab", which makes that prefix ambiguous, while "abc" and "x" each
    // find one session.
    const std::vector<SessionInfo> list{session("abc-1"), session("abd-2"), session("x")};
    struct Case {
        std::vector<SessionInfo> sessions;
        std::string typed;
        std::string outcome;  // the id, or the error's message
    };
    // The empty prefix appears twice: it is ambiguous over three sessions but picks the only one
    // in a list of one.
    const Case cases[] = {
        {list, "abc", "abc-1"},
        {list, "x", "x"},
        {list, "ab", "Daemon error: 'ab' matches 2 sessions: abc-1, abd-2. Be more specific."},
        {list, "", "Daemon error: '' matches 3 sessions: abc-1, abd-2, x. Be more specific."},
        {{session("only")}, "", "only"},
        {list, "ABC", "Daemon error: No session matching 'ABC'"},
        {{}, "a", "Daemon error: No session matching 'a'"},
    };
    for (const Case& c : cases) {
        auto found = match_session_prefix(c.sessions, c.typed);
        EXPECT_EQ(found.ok() ? *found : found.error().message(), c.outcome) << c.typed;
    }
}

TEST(SessionLookupTest, ShortProjectNames) {
    // "/" and "" have no non-empty piece, so the path itself comes back.
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"b", "b"}, {"/", "/"}, {"", ""}, {"//x//", "x"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(short_project(path), name) << path;
}

TEST(SessionLookupTest, TableColumnsCutsAndTotal) {
    // Five minutes after the builder's creation time, hence "5m" in the expected rows.
    const TestClock clock(*rfc3339::parse("2026-12-14T01:05:00Z"));
    // Both values sit exactly on their limits, 14 bytes for the id and 22 for the label, and must
    // stay uncut.
    SessionInfo exact = session("id-exactly-14b", "twenty-two-bytes-label");       // 22 bytes
    // One byte over the label limit, so 19 bytes and the dots remain; the id is cut to
    // "an-id-longer-t".
    SessionInfo cut = session("an-id-longer-than-14", "twenty-three-bytes-labe");  // 23 bytes
    cut.status = SessionStatus::Exited;
    // The last piece has 37 characters, more than the column's 30, and must appear whole despite
    // the trailing slash.
    cut.code_root = "/home/me/projects/long-project-name-beyond-thirty-chars/";
    // 18 bytes of é (two bytes each) and more: a cut at byte 19 would split one.
    SessionInfo wide =
        session("w", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
    // Not a timestamp, so the age column must say "unknown" rather than fail.
    wide.created = "yesterday";
    // In the last row, byte 19 is the second half of the tenth é, so the cut moves back to 18
    // bytes, nine characters. With the dots that makes 12 characters, padded with 12 blanks to
    // reach 24.
    EXPECT_EQ(
        session_table({exact, cut, wide}, clock),
        "ID               LABEL                    STATUS     PROJECT                        AGE\n"
        "------------------------------------------------------------------------------------------"
        "\n"
        "id-exactly-14b   twenty-two-bytes-label   Running    app                            5m\n"
        "an-id-longer-t   twenty-three-bytes-...   Exited     "
        "long-project-name-beyond-thirty-chars 5m\n"
        "w                \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9..."
        "             Running    app                            unknown\n"
        "\n3 session(s) total\n");
}

TEST(SessionLookupTest, JsonListIsPrettyWithTheRecordsKeyOrder) {
    // The quotes in the label check that escaping survives the parse and the second write.
    SessionInfo first = session("s1", "Fix \"it\"");
    first.artifact_id = "a-1";
    first.cols = 80;
    first.rows = 24;
    SessionInfo second = session("s2");
    second.status = SessionStatus::Exited;
    // Only this record has an exit code: the expected text has an "exitCode" key here and none in
    // the first record, whereas a missing artifact id is written as null.
    second.exit_code = -1;
    const auto json = sessions_json({first, second});
    ASSERT_TRUE(json.ok());
    // Compared as one exact string, so a change in key order or indentation fails the test too.
    EXPECT_EQ(*json, R"([
  {
    "id": "s1",
    "label": "Fix \"it\"",
    "artifactId": "a-1",
    "actionId": null,
    "codeRoot": "/work/app",
    "sessionPath": "",
    "pid": 0,
    "status": "running",
    "cols": 80,
    "rows": 24,
    "created": "2026-12-14T01:00:00Z",
    "needsInput": false
  },
  {
    "id": "s2",
    "label": "label",
    "artifactId": null,
    "actionId": null,
    "codeRoot": "/work/app",
    "sessionPath": "",
    "pid": 0,
    "status": "exited",
    "exitCode": -1,
    "cols": 0,
    "rows": 0,
    "created": "2026-12-14T01:00:00Z",
    "needsInput": false
  }
])");
}

}  // namespace
}  // namespace tarvic::cli::sessions

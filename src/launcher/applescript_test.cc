// The AppleScript launchers against a recording `osascript` (and `ps`): the exact script texts
// with their escaping, the answers read from the script's output, and the diagnostic lines.
#include "launcher/applescript.h"

#include <gtest/gtest.h>

#include "launcher/ghostty.h"
#include "launcher/iterm.h"
#include "launcher/terminal_app.h"
#include "launcher/test_fakes.h"

namespace tarvic::launcher {
namespace {

using testing::capture;
using testing::FakePrograms;
using Runs = std::vector<std::vector<std::string>>;

// Shell body for the fake `ps`: one process line with pid, terminal and command. The launchers are
// expected to turn "pts/4" into the device path "/dev/pts/4".
constexpr const char* ATTACH_PS = "printf ' 1234 pts/4 tarvic sessions attach s1\\n'";

TEST(AppleScriptTest, EscapingDoublesBackslashesBeforeQuotingQuotes) {
    // The input's closing \" shows why both characters need escaping: its backslash becomes two
    // and its quote gains one, giving \\\".
    EXPECT_EQ(applescript::escape(R"(say "hi" \ \")"), R"(say \"hi\" \\ \\\")");
    EXPECT_EQ(applescript::fill("a \"{}\" b \"{}\" {}", {"x\"", "y\\"}), R"(a "x\"" b "y\\" {})");
}

TEST(AppleScriptTest, RunsAndTheirFailures) {
    FakePrograms fakes;
    // No osascript has been added yet, so the search path lookup fails before anything is started.
    EXPECT_EQ(applescript::run("x", fakes.env()).error().message(),
              "Launcher 'osascript' is not available on this system");

    // The trailing blanks and the newline from echo must be gone from the error message checked
    // next.
    fakes.add("osascript", "echo 'execution error: not allowed (-1743)  ' >&2; exit 1");
    EXPECT_EQ(applescript::run("x", fakes.env()).error().message(),
              "Terminal app reported error: execution error: not allowed (-1743)");
    // Just one run is recorded, because the first attempt found no program to start.
    EXPECT_EQ(fakes.calls("osascript"), (Runs{{"-e", "x"}}));

    struct Case {
        std::string output;
        bool answer;
    };
    // Surrounding white space is ignored, but case and any further words count: "True" and "true
    // true" are both false.
    const Case cases[] = {{"true", true},   {"  true\n", true}, {"True", false},
                          {"false", false}, {"", false},        {"true true", false}};
    for (const Case& c : cases) {
        // printf with '%s' adds no newline, so the script's output is exactly the text of the
        // case.
        fakes.add("osascript", "printf '%s' '" + c.output + "'");
        EXPECT_EQ(applescript::run_for_bool("x", fakes.env()).value(), c.answer) << c.output;
    }
}

TEST(AppleScriptTest, TerminalLaunchScriptCarriesTheCommandAndTitleEscaped) {
    FakePrograms fakes;
    fakes.add("osascript");
    TerminalApp terminal(fakes.env());
    EXPECT_TRUE(terminal.is_available());
    // The command contains both a quote and an already escaped quote: its a\"b must reach the
    // script as a\\\"b, so that AppleScript reads back the original characters.
    ASSERT_TRUE(terminal
                    .launch_with_command(R"(/bin/tarvic sessions attach "a\"b")",
                                         R"(Fix "it" \ now · trv:a"b)")
                    .ok());
    // The title appears twice, on the new tab and on the selected tab of the front window, which
    // is why the launcher passes it two times.
    const std::string expected = R"(tell application "Terminal"
    activate
    set newTab to do script "/bin/tarvic sessions attach \"a\\\"b\""
    delay 0.3
    try
        set custom title of newTab to "Fix \"it\" \\ now · trv:a\"b"
    end try
    try
        set custom title of selected tab of front window to "Fix \"it\" \\ now · trv:a\"b"
    end try
end tell)";
    EXPECT_EQ(fakes.calls("osascript"), (Runs{{"-e", expected}}));
}

TEST(AppleScriptTest, TerminalRefocusFindsTheTabByTheAttachProcessTty) {
    FakePrograms fakes;
    TerminalApp terminal(fakes.env());
    EXPECT_FALSE(terminal.is_available());

    // No attach process: nothing is run.
    fakes.add("ps", "true");
    // This osascript would answer true, so the false below can only come from the missing attach
    // process.
    fakes.add("osascript", "echo true");
    auto none = capture([&] { EXPECT_FALSE(terminal.refocus("s1").value()); });
    EXPECT_EQ(none.err,
              "[launcher:terminal-app] refocus: no `tarvic sessions attach s1` process running "
              "\u2014 falling through to spawn\n");
    EXPECT_TRUE(fakes.calls("osascript").empty());

    fakes.add("ps", ATTACH_PS);
    auto found = capture([&] { EXPECT_TRUE(terminal.refocus("s1").value()); });
    EXPECT_EQ(found.err, "[launcher:terminal-app] refocused tab tty=/dev/pts/4 session=s1\n");
    // The list holds a single run, which also confirms that the attempt without an attach process
    // started nothing. The tty is filled into the comparison, and the refocus action sits between
    // the shared head and tail.
    EXPECT_EQ(fakes.calls("osascript"), (Runs{{"-e", R"(tell application "Terminal"
    set foundFlag to false
    repeat with w in windows
        repeat with t in tabs of w
            try
                if (tty of t as text) is "/dev/pts/4" then
                    set selected of t to true
                    set frontmost of w to true
                    activate
                    set foundFlag to true
                    exit repeat
                end if
            end try
        end repeat
        if foundFlag then exit repeat
    end repeat
    return foundFlag
end tell)"}}));

    // The script succeeds but finds no tab: refocus gives false, not an error, and the diagnostic
    // line tells this apart from a missing process.
    fakes.add("osascript", "echo false");
    auto missing = capture([&] { EXPECT_FALSE(terminal.refocus("s1").value()); });
    EXPECT_EQ(missing.err,
              "[launcher:terminal-app] refocus did not find Terminal tab with tty=/dev/pts/4 "
              "(process exists but tab not in Terminal.app \u2014 maybe in tmux?)\n");

    // A failing script has to show up twice: as the error returned to the caller and as a
    // diagnostic line carrying the same message.
    fakes.add("osascript", "echo denied >&2; exit 1");
    auto failed = capture([&] {
        EXPECT_EQ(terminal.refocus("s1").error().message(), "Terminal app reported error: denied");
    });
    EXPECT_EQ(failed.err,
              "[launcher:terminal-app] refocus errored tty=/dev/pts/4 err=Terminal app reported "
              "error: denied\n");
}

TEST(AppleScriptTest, TerminalCloseAndTitle) {
    FakePrograms fakes;
    fakes.add("ps", ATTACH_PS);
    fakes.add("osascript", "echo true");
    TerminalApp terminal(fakes.env());
    auto closed = capture([&] { EXPECT_TRUE(terminal.close_tab_for_session("s1").value()); });
    EXPECT_EQ(closed.err, "[launcher:terminal-app] closed tab tty=/dev/pts/4 session=s1\n");
    // Index [0][1] is the first run's second argument, the script text after "-e". Only the part
    // around the close action is compared, since the search around it is the same as for refocus.
    EXPECT_NE(fakes.calls("osascript")[0][1].find(
                  "is \"/dev/pts/4\" then\n                    close t saving no\n"
                  "                    set foundFlag to true\n"),
              std::string::npos);

    fakes.add("osascript", "echo false");
    auto open = capture([&] { EXPECT_FALSE(terminal.close_tab_for_session("s1").value()); });
    EXPECT_EQ(open.err, "[launcher:terminal-app] close: no Terminal tab with tty=/dev/pts/4\n");
    // The fake `ps` lists only session s1, so no tty is found for this one and osascript is not
    // asked. Closing has no diagnostic line for that case, hence no capture.
    EXPECT_FALSE(terminal.close_tab_for_session("other").value());

    // The title's quote must arrive with a backslash in front, so T"1 is sent as T\"1.
    ASSERT_TRUE(terminal.set_current_tab_title("T\"1").ok());
    EXPECT_EQ(fakes.calls("osascript").back()[1],
              "tell application \"Terminal\"\n    try\n        set custom title of selected tab "
              "of front window to \"T\\\"1\"\n    end try\nend tell");
}

TEST(AppleScriptTest, ITermScriptsAndAvailability) {
    FakePrograms fakes;
    ITerm iterm(fakes.env());
    // Neither a bundle nor osascript is there, so the probe cannot be run and counts as a failure.
    EXPECT_FALSE(iterm.is_available());
    // The fake fails only for exactly this probe text and succeeds for any other script, so the
    // false below also pins down the wording of the probe.
    fakes.add("osascript", "[ \"$2\" = 'id of application \"iTerm\"' ] || exit 0; exit 1");
    EXPECT_FALSE(iterm.is_available());
    // With the bundle in the home folder's Applications the launcher is available although the
    // probe would still fail, because the folders are checked first.
    std::filesystem::create_directories(fakes.dir() / "home/Applications/iTerm.app");
    EXPECT_TRUE(iterm.is_available());

    fakes.add("osascript", "echo true");
    ASSERT_TRUE(iterm.launch_with_command("tarvic sessions attach s1", "S \"1\"").ok());
    // The last run is taken because the probe above was recorded as well. This script uses the
    // title once; the second title value passed by the launcher is left over and ignored.
    EXPECT_EQ(fakes.calls("osascript").back()[1], R"(tell application "iTerm"
    activate
    if (count of windows) is 0 then
        create window with default profile
    else
        tell current window to create tab with default profile
    end if
    tell current session of current window
        write text "tarvic sessions attach s1"
        try
            set name to "S \"1\""
        end try
    end tell
end tell)");

    fakes.add("ps", ATTACH_PS);
    EXPECT_TRUE(iterm.refocus("s1").value());
    // iTerm's search goes one level deeper, down to the sessions of a tab, so on a match the
    // action has to select both the tab and its window.
    EXPECT_NE(fakes.calls("osascript")
                  .back()[1]
                  .find("                    if (tty of s as text) is \"/dev/pts/4\" then\n"
                        "                        select t\n                        select w\n"),
              std::string::npos);
    // Closing acts on the session s alone, not on its tab, so other sessions in a split tab are
    // not addressed. The loops leave one by one through foundFlag, as "exit repeat" ends only the
    // innermost.
    EXPECT_TRUE(iterm.close_tab_for_session("s1").value());
    EXPECT_EQ(fakes.calls("osascript").back()[1], R"(tell application "iTerm"
    set foundFlag to false
    repeat with w in windows
        repeat with t in tabs of w
            repeat with s in sessions of t
                try
                    if (tty of s as text) is "/dev/pts/4" then
                        close s
                        set foundFlag to true
                        exit repeat
                    end if
                end try
            end repeat
            if foundFlag then exit repeat
        end repeat
        if foundFlag then exit repeat
    end repeat
    return foundFlag
end tell)");
    // No attach process belongs to this session, so the answer is false even though the fake
    // osascript would say true.
    EXPECT_FALSE(iterm.refocus("nobody").value());
}

TEST(AppleScriptTest, GhosttyStartsWithTheWholeLineAsOneArgument) {
    FakePrograms fakes;
    Ghostty ghostty(fakes.env());
    EXPECT_FALSE(ghostty.is_available());
    EXPECT_EQ(ghostty.launch_with_command("x", "t").error().message(),
              "Launcher 'ghostty' is not available on this system");

    fakes.add("ghostty");
    EXPECT_TRUE(ghostty.is_available());
    EXPECT_FALSE(ghostty.supports_refocus());
    // An unterminated quote does not matter: the line is not split.
    ASSERT_TRUE(ghostty.launch_with_command("/bin/tarvic sessions attach \"a b", "title").ok());
    // The run is waited for, so the check does not depend on the program having recorded it by the
    // time the launch returns. The title given to the launch is not among the arguments.
    EXPECT_EQ(fakes.await_calls("ghostty", 1), (Runs{{"-e", "/bin/tarvic sessions attach \"a b"}}));
    // Refocus and close answer with a plain false and no error, so a caller can treat them like a
    // tab that was not found.
    EXPECT_FALSE(ghostty.refocus("s1").value());
    EXPECT_FALSE(ghostty.close_tab_for_session("s1").value());
    auto title = capture([&] { EXPECT_TRUE(ghostty.set_current_tab_title("T").ok()); });
    // The title is set with a terminal escape sequence on standard output: ESC ] 2 ; starts it and
    // the BEL character ends it.
    EXPECT_EQ(title.out, "\x1b]2;T\x07");
}

}  // namespace
}  // namespace tarvic::launcher

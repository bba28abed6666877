// The WezTerm launcher against a recording `wezterm` (and `ps`): the cli commands it runs, the
// fallback to a new window, the pane list and the pane found by the attach process's tty.
#include "launcher/wezterm.h"

#include <gtest/gtest.h>

#include "launcher/test_fakes.h"

namespace tarvic::launcher {
namespace {

using testing::capture;
using testing::FakePrograms;
using Runs = std::vector<std::vector<std::string>>;

// A wezterm whose `cli list` prints `panes` and whose `cli spawn` prints `spawned`.
std::string wezterm_body(const std::string& panes, const std::string& spawned) {
    // `panes` lands inside single quotes and must not contain one; `spawned` is inserted as shell
    // code. Commands other than these two match no branch and exit with status 0.
    return "case \"$1 $2\" in\n"
           "  'cli list') printf '%s' '" +
           panes +
           "' ;;\n"
           "  'cli spawn') " +
           spawned +
           " ;;\n"
           "esac";
}

TEST(WezTermTest, LaunchOpensATabInTheRunningGuiAndTitlesIt) {
    FakePrograms fakes;
    // The launcher refers to the environment in `fakes`, so a program added later is seen without
    // building a new launcher.
    WezTerm wezterm(fakes.env());
    EXPECT_EQ(wezterm.launch_with_command("t sessions attach s1", "x").error().message(),
              "Launcher 'wezterm' is not available on this system");
    // The spaces around the id check that the output is trimmed before it is read as a number.
    fakes.add("wezterm", wezterm_body("[]", "echo ' 17 '"));
    ASSERT_TRUE(wezterm
                    .launch_with_command("/bin/tarvic sessions attach \"a \\\"b\\\" $x;y\"",
                                         "Title · trv:a")
                    .ok());
    // The quoted part arrives as one argument with its inner quotes unescaped, and `$x;y` stays
    // literal because the words are passed as separate arguments. The id 17 printed by the spawn
    // appears in the title command.
    EXPECT_EQ(fakes.calls("wezterm"),
              (Runs{{"cli", "spawn", "--", "/bin/tarvic", "sessions", "attach", "a \"b\" $x;y"},
                    {"cli", "set-tab-title", "--pane-id", "17", "Title · trv:a"}}));
}

TEST(WezTermTest, WithoutARunningGuiANewOneIsStarted) {
    struct Case {
        std::string spawned;
        std::string diagnostic;
    };
    // The first case exits with a failure and is diagnosed. The other two exit successfully but
    // print no usable id: one is not a number, the other is one more than the largest 32-bit
    // value. They fall back without a diagnostic.
    const Case cases[] = {
        {"echo 'no running wezterm' >&2; exit 1",
         "[launcher:wezterm] cli spawn returned non-zero (no GUI?): stderr=no running wezterm\n"},
        {"echo pane-seventeen", ""},
        {"echo 4294967296", ""},
    };
    for (const Case& c : cases) {
        FakePrograms fakes;
        fakes.add("wezterm", wezterm_body("[]", c.spawned));
        WezTerm wezterm(fakes.env());
        auto run = capture([&] { EXPECT_TRUE(wezterm.launch_with_command("prog a", "t").ok()); });
        EXPECT_EQ(run.err, c.diagnostic);
        // `start` is left running when the launch returns, so its record may appear later and has
        // to be waited for. Run 0 is the failed `cli spawn`.
        const auto runs = fakes.await_calls("wezterm", 2);
        // Stops the test before the next line would index past the end of a shorter list.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1], (std::vector<std::string>{"start", "--", "prog", "a"}));
    }
}

TEST(WezTermTest, UnsplittableCommandLinesAreRefusedBeforeAnythingRuns) {
    FakePrograms fakes;
    fakes.add("wezterm");
    WezTerm wezterm(fakes.env());
    // The quote is never closed, so splitting fails. The message shows the command escaped: the
    // quote as \" and the tab as \t.
    EXPECT_EQ(wezterm.launch_with_command("tarvic sessions attach \"a\tb", "t").error().message(),
              "Terminal app reported error: couldn't parse command for wezterm: "
              "\"tarvic sessions attach \\\"a\\tb\"");
    EXPECT_TRUE(fakes.calls("wezterm").empty());
    // The single quote and é need no escape, while the control character is written in hex.
    EXPECT_EQ(debug_quoted("a\\b\x01'\u00e9"), "\"a\\\\b\\u{1}'\u00e9\"");
}

TEST(WezTermTest, PaneListEntries) {
    const auto panes = wezterm::parse_panes(
        R"([{"pane_id": 3, "title": "zsh", "tty_name": "/dev/pts/3"},
            {"pane_id": -1, "tty_name": "/dev/pts/9"},
            {"pane_id": 2.5, "tty_name": "/dev/pts/9"},
            {"title": "no id"},
            {"pane_id": 4294967297, "title": 7},
            "not an object"])");
    // The negative, fractional and missing ids and the entry that is no object leave no pane
    // behind; a title that is not a string becomes empty.
    EXPECT_EQ(panes, (std::vector<wezterm::Pane>{{3, "zsh", "/dev/pts/3"}, {1, "", ""}}));

    auto bad = capture([] { EXPECT_TRUE(wezterm::parse_panes("{oops").empty()); });
    EXPECT_TRUE(bad.err.starts_with("[launcher:wezterm] cli list JSON parse failed: ")) << bad.err;
    auto object = capture([] { EXPECT_TRUE(wezterm::parse_panes("{}").empty()); });
    EXPECT_EQ(object.err, "[launcher:wezterm] cli list JSON wasn't an array\n");
}

TEST(WezTermTest, RefocusAndCloseFindThePaneByTty) {
    FakePrograms fakes;
    // The fake lists the terminal as `pts/4`, while WezTerm's list says `/dev/pts/4`; the match
    // depends on both being brought to the same form.
    fakes.add("ps", "printf ' 1234 pts/4 tarvic sessions attach s1\\n'");
    // The pane with the empty tty comes first to show that it is passed over.
    const std::string panes =
        R"([{"pane_id": 5, "tty_name": ""}, {"pane_id": 6, "tty_name": "/dev/pts/4"}])";
    fakes.add("wezterm", wezterm_body(panes, "true"));
    WezTerm wezterm(fakes.env());
    EXPECT_TRUE(wezterm.supports_refocus());
    EXPECT_TRUE(wezterm.refocus("s1").value());
    EXPECT_TRUE(wezterm.close_tab_for_session("s1").value());
    // Closing lists the panes again instead of reusing the id that refocusing found.
    EXPECT_EQ(fakes.calls("wezterm"), (Runs{{"cli", "list", "--format", "json"},
                                            {"cli", "activate-pane", "--pane-id", "6"},
                                            {"cli", "list", "--format", "json"},
                                            {"cli", "kill-pane", "--pane-id", "6"}}));

    // No attach process: no pane list is asked for.
    EXPECT_FALSE(wezterm.refocus("s2").value());
    // The count is still the four runs from above, so the call for s2 ran nothing.
    EXPECT_EQ(fakes.calls("wezterm").size(), 4u);

    // Replaces the program's body only; the runs recorded earlier stay. The one pane now has
    // another tty, which refocusing reports and closing does not.
    fakes.add("wezterm", wezterm_body(R"([{"pane_id": 5, "tty_name": "/dev/pts/1"}])", "true"));
    auto none = capture([&] { EXPECT_FALSE(wezterm.refocus("s1").value()); });
    EXPECT_EQ(none.err, "[launcher:wezterm] refocus: no pane for session=s1 (tty=/dev/pts/4)\n");
    EXPECT_FALSE(wezterm.close_tab_for_session("s1").value());

    // The added line lets `cli list` succeed and makes every other command exit with 3. The same
    // status is an error for refocusing and a plain false for closing.
    fakes.add("wezterm", wezterm_body(panes, "true") + "\n[ \"$2\" = list ] || exit 3");
    EXPECT_EQ(wezterm.refocus("s1").error().message(),
              "Terminal app reported error: wezterm cli activate-pane exited exit status: 3");
    EXPECT_FALSE(wezterm.close_tab_for_session("s1").value());
}

TEST(WezTermTest, TabTitleGoesThroughTheCliInsideWezTermAndAsASequenceOutside) {
    FakePrograms fakes;
    WezTerm wezterm(fakes.env());
    auto outside = capture([&] { EXPECT_TRUE(wezterm.set_current_tab_title("T 1").ok()); });
    // This is the terminal escape sequence that sets the window title, ended by the BEL character.
    EXPECT_EQ(outside.out, "\x1b]2;T 1\x07");

    fakes.env().set("WEZTERM_PANE", "12");
    EXPECT_TRUE(wezterm.set_current_tab_title("T 1").ok());  // no program: nothing happens

    // The application's own program under HOME.
    const auto app = fakes.dir() / "home/Applications/WezTerm.app/Contents/MacOS";
    std::filesystem::create_directories(app);
    // The failing exit status checks that the result of titling is ignored.
    fakes.add("wezterm", "exit 1");
    // Moving the fake takes it off the search path, so only the lookup under HOME can find it. It
    // still records its runs because its script names the record directory by absolute path.
    std::filesystem::rename(fakes.dir() / "bin/wezterm", app / "wezterm");
    EXPECT_EQ(wezterm.resolve_binary(), app / "wezterm");
    auto inside = capture([&] { EXPECT_TRUE(wezterm.set_current_tab_title("T 1").ok()); });
    // With the title sent through the program, no escape sequence may reach standard output.
    EXPECT_EQ(inside.out, "");
    EXPECT_EQ(fakes.calls("wezterm"), (Runs{{"cli", "set-tab-title", "--pane-id", "12", "T 1"}}));
}

}  // namespace
}  // namespace tarvic::launcher

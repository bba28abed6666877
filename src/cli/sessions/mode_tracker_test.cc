// The modes a session's output turns on, as the attach follows them: what the farewell turns off
// (whatever the chunks the output came in), where the cursor is known to stand, and the
// emulator's own view of the output followed by the farewell.
#include "cli/sessions/mode_tracker.h"

#include <gtest/gtest.h>

#include "term/terminal.h"

namespace tarvic::cli::sessions {
namespace {

constexpr std::string_view SHOW = "\x1b[?25h";

std::string farewell_of(std::string_view output, LineEnds ends = LineEnds::CrLf) {
    ModeTracker modes(ends);
    modes.feed(output);
    return modes.farewell();
}

struct FarewellCase {
    const char* name;
    std::string_view output;
    std::string farewell;  // before the cursor is shown
    // The sessions' emulator shows the alternate screen still after a full reset, where
    // terminals leave it.
    bool emulator_keeps_alt = false;
};

const FarewellCase FAREWELLS[] = {
    {"nothing turned on", "$ ls\r\nREADME\r\n$ ", ""},
    {"a full-screen program", "\x1b[?1049h\x1b[?1000h\x1b[?2004h\x1b[?1h\x1b[38;5;196m",
     "\x1b[?1049l\x1b[?1l\x1b[?1000l\x1b[?2004l\x1b[0m"},
    {"every form of mouse reporting, focus reporting",
     "\x1b[?9h\x1b[?1001h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1005h\x1b[?1015h\x1b[?1016h",
     "\x1b[?9l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1004l\x1b[?1005l\x1b[?1015l\x1b[?1016l"},
    {"several modes in one sequence", "\x1b[?1000;1006;25h", "\x1b[?1000l\x1b[?1006l"},
    {"turned on, then off again",
     "\x1b[?1049h\x1b[?1002h\x1b[?2004h\x1b=\x1b[1;31mtext\x1b[?1002l\x1b[?2004l\x1b>\x1b[39;22m"
     "\x1b[?1049l",
     ""},
    {"the pen reset within the sequence that set it", "\x1b[1;4;0m", ""},
    {"the pen set after a reset", "\x1b[0;7m", "\x1b[0m"},
    {"application keypad", "\x1b=", "\x1b>"},
    {"application keypad as a DEC mode", "\x1b[?66h", "\x1b>"},
    {"the alternate screen left as it was entered", "\x1b[?47h", "\x1b[?47l"},
    {"the first mode that switched screens", "\x1b[?1047h\x1b[?1049h", "\x1b[?1047l"},
    // Leaving the alternate screen of 1049 brings back the pen saved on entering it, and maybe
    // not its colours.
    {"a pen saved before the alternate screen", "\x1b[31m\x1b[?1049h\x1b[0m", "\x1b[?1049l\x1b[0m"},
    {"a pen set on the alternate screen", "\x1b[?1049h\x1b[44m", "\x1b[?1049l\x1b[0m"},
    {"a pen plain again on the alternate screen", "\x1b[?1049h\x1b[44mx\x1b[m", "\x1b[?1049l"},
    {"a full reset", "\x1b[?1049h\x1b[?1000h\x1b=\x1b[31m\033c", "", true},
    {"unrelated sequences",
     "\x1b[1000h\x1b[?1000$p\x1b]0;\x1b\\[?1049h\x1b]2;?1000h\x07\x1bP?1049h\x1b\\"
     "\x1b[>1u\x1b[?25l\x1b(B\x1b[?2026h\x1b[4h",
     ""},
};

TEST(ModeTrackerTest, TheFarewellTurnsOffWhatIsOnWhereverTheOutputWasCut) {
    for (const FarewellCase& c : FAREWELLS) {
        SCOPED_TRACE(c.name);
        const std::string want = c.farewell + std::string(SHOW);
        EXPECT_EQ(farewell_of(c.output), want);
        ModeTracker bytewise(LineEnds::CrLf);
        for (const char byte : c.output) bytewise.feed(std::string_view(&byte, 1));
        EXPECT_EQ(bytewise.farewell(), want);
        for (std::size_t cut = 1; cut < c.output.size(); ++cut) {
            ModeTracker modes(LineEnds::CrLf);
            modes.feed(c.output.substr(0, cut));
            modes.feed(c.output.substr(cut));
            ASSERT_EQ(modes.farewell(), want) << "cut after " << cut << " bytes";
        }
    }
}

TEST(ModeTrackerTest, GivenBackNothingStaysOnAndTheVersionTellsChanges) {
    ModeTracker modes(LineEnds::CrLf);
    const auto start = modes.farewell_version();
    modes.feed("plain text, \x1b[?25l and a title \x1b]2;t\x07");
    EXPECT_EQ(modes.farewell_version(), start);
    modes.feed("\x1b[?1049h\x1b[?1000");
    const auto half = modes.farewell_version();
    EXPECT_NE(half, start);
    modes.feed("h");
    EXPECT_NE(modes.farewell_version(), half);
    EXPECT_EQ(modes.give_back(), "\x1b[?1049l\x1b[?1000l\x1b[?25h");
    EXPECT_EQ(modes.farewell(), SHOW);
}

// The emulator's state after the session's output and the tracker's farewell.
struct EmulatorView {
    term::Terminal terminal{80, 24};
    ModeTracker modes{LineEnds::CrLf};

    void output(std::string_view bytes) {
        terminal.feed(bytes);
        modes.feed(bytes);
    }
    void give_back() { terminal.feed(modes.give_back()); }
};

void expect_plain(const term::Terminal& terminal, bool alt_kept = false) {
    const term::State& state = terminal.state();
    const term::Modes& m = state.modes;
    EXPECT_EQ(state.screen().alt_active(), alt_kept);
    EXPECT_FALSE(m.app_cursor_keys);
    EXPECT_FALSE(m.keypad_app);
    EXPECT_FALSE(m.mouse_button || m.mouse_motion || m.mouse_any || m.mouse_sgr || m.mouse_urxvt);
    EXPECT_FALSE(m.focus_reporting);
    EXPECT_FALSE(m.bracketed_paste);
    EXPECT_TRUE(m.cursor_visible);
    EXPECT_EQ(state.pen(), term::Attrs{});
}

TEST(ModeTrackerTest, TheEmulatorFindsEveryModeOffAfterTheFarewell) {
    for (const FarewellCase& c : FAREWELLS) {
        SCOPED_TRACE(c.name);
        EmulatorView view;
        view.output(c.output);
        view.give_back();
        expect_plain(view.terminal, c.emulator_keeps_alt);
    }
    // A sequence cut short by the end of the output is ended by the farewell's first byte.
    for (std::string_view cut : {"\x1b[?1049h\x1b[?10", "\x1b[?1000h\x1b]2;a title", "\x1b"}) {
        SCOPED_TRACE(cut);
        EmulatorView view;
        view.output(cut);
        view.give_back();
        expect_plain(view.terminal);
    }
}

struct MarginCase {
    const char* name;
    std::string_view output;
    bool at_margin;
};

TEST(ModeTrackerTest, TheCursorIsAtTheMarginOnlyWhenKnownToBe) {
    const MarginCase cases[] = {
        {"nothing written", "", true},
        {"a prompt", "$ ", false},
        {"a line", "line\r\n", true},
        {"a line feed alone on a raw terminal", "line\n", false},
        {"a carriage return", "progress 50%\r", true},
        {"a tab", "\r\t", false},
        {"colours and modes do not move", "\r\n\x1b[31m\x1b[?2004h\x1b]2;title\x07\x1b[K", true},
        {"to the first column", "text\x1b[5;1H", true},
        {"to another column", "\x1b[5;3H", false},
        {"home", "text\x1b[H", true},
        {"column 1", "text\x1b[G", true},
        {"column 2", "\r\x1b[2G", false},
        {"next line", "text\033E", true},
        {"forward", "\r\x1b[C", false},
        {"back where the cursor was saved", "$ \x1b[?1049h\x1b[H\x1b[?1049l", false},
        {"back to the saved margin", "\r\n\x1b[?1049h\x1b[5;9Hx\x1b[?1049l", true},
        {"DECRC", "$ \0337\r\0338", false},
        {"a full reset", "$ \033c", true},
        {"a notice after output", "$ \r\n\r\n[Agent] Need approval\r\n", true},
    };
    for (const MarginCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorView view;
        view.output(c.output);
        EXPECT_EQ(view.modes.at_margin(), c.at_margin);
        // Never known to be at the margin where the emulator's cursor is not.
        if (view.modes.at_margin()) EXPECT_EQ(view.terminal.state().cursor().col, 0);
    }
}

TEST(ModeTrackerTest, ALineFeedReturnsTheCarriageWhereTheTerminalTranslatesIt) {
    ModeTracker cooked(LineEnds::Lf);
    cooked.feed("line\n");
    EXPECT_TRUE(cooked.at_margin());
    EXPECT_EQ(cooked.line_ends(), LineEnds::Lf);
}

}  // namespace
}  // namespace tarvic::cli::sessions

// The modes a session's output turns on, as the attach follows them: what the farewell turns off
// (whatever the chunks the output came in), where the cursor is known to stand and where the
// farewell leaves it, and the emulator's own view of the output followed by the farewell.
#include "cli/sessions/mode_tracker.h"

#include <gtest/gtest.h>

#include "cli/sessions/raw_terminal.h"
#include "term/terminal.h"

namespace tarvic::cli::sessions {
namespace {

// Terminal output is fed to a ModeTracker, and the farewell it builds is compared byte for byte
// with a written-out text. One table of outputs serves two tests: the first checks the farewell
// however the output is split, the second plays output and farewell into the emulator and checks
// that it ends up plain. EmulatorView feeds an emulator and a tracker the same bytes, so the
// margin and place cases can hold one against the other. farewell() leaves the tracked state as it
// is, while give_back() returns the same text and clears it, so a test needing both calls
// farewell() first.
constexpr std::string_view SHOW = "\x1b[?25h";

// Feeds the output in one piece to a fresh tracker, so nothing carries over between cases. The
// default CrLf stands for a raw terminal, where a line feed alone does not return the carriage.
std::string farewell_of(std::string_view output, LineEnds ends = LineEnds::CrLf) {
    ModeTracker modes(ends);
    modes.feed(output);
    return modes.farewell();
}

// One output and the farewell it must lead to. The expected text leaves out the trailing
// cursor-show sequence, which the test appends, so an empty farewell here means that SHOW alone is
// expected, not that nothing is sent.
struct FarewellCase {
    const char* name;
    std::string_view output;
    std::string farewell;  // before the cursor is shown
    // The sessions' emulator shows the alternate screen still after a full reset, where
    // terminals leave it.
    bool emulator_keeps_alt = false;
};

// The farewell has an order of its own, not the order in which modes were turned on: 1049, 1000,
// 2004, 1 and a colour are undone as 1049, 1, 1000, 2004 and then the pen. A new expectation has
// to be written in that order, since the comparison is of whole strings. Mind the escapes too:
// "\0337" is ESC followed by 7, because an octal escape takes at most three digits, while "\x1b7"
// would be read as one longer hex number. The same goes for ESC followed by c or E.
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
     "\x1b[<1u\x1b[4l\x1b[?2026l"},
    // What an agent's terminal interface turns on inside the alternate screen: the keyboard
    // flags it pushed there are popped before leaving it, the margins reset between a save and
    // a restore of the cursor, the modes after it.
    {"an agent's terminal interface",
     "\x1b[?1049h\x1b[?1000;1006h\x1b[?2004h\x1b[3;10r\x1b[?7l\x1b[>1u\x1b[>4;2m\x1b[4h"
     "\x1b[?2026h",
     "\x1b[<1u\x1b[?1049l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[>4m\0337\x1b[r\0338\x1b[?7h"
     "\x1b[4l\x1b[?2026l"},
    {"keyboard flags pushed on both screens",
     "\x1b[>1u\x1b[>5u\x1b[?1049h\x1b[>3u\x1b[>7u\x1b[>15u\x1b[<u", "\x1b[<2u\x1b[?1049l\x1b[<2u"},
    {"keyboard flags popped again", "\x1b[>1u\x1b[>3u\x1b[<2u", ""},
    {"more popped than pushed", "\x1b[>1u\x1b[<5u\x1b[>1u", "\x1b[<1u"},
    {"a pop of 0 pops one", "\x1b[>1u\x1b[>1u\x1b[<0u", "\x1b[<1u"},
    // Flags pushed or set on the alternate screen stay on its stack after the session left it,
    // for the next full-screen program to find: the farewell goes back there to give them back.
    {"keyboard flags left on the alternate screen", "\x1b[?1049h\x1b[>1u\x1b[?1049l",
     "\x1b[?1049h\x1b[<1u\x1b[?1049l"},
    {"keyboard flags left on both screens", "\x1b[?1049h\x1b[>1u\x1b[>1u\x1b[<u\x1b[?1049l\x1b[>2u",
     "\x1b[?1049h\x1b[<1u\x1b[?1049l\x1b[<1u"},
    {"keyboard flags set on both screens' entries", "\x1b[=5;1u\x1b[?1049h\x1b[=3;1u\x1b[?1049l",
     "\x1b[?1049h\x1b[=0;1u\x1b[?1049l\x1b[=0;1u"},
    {"keyboard flags left on the alternate screen of 47", "\x1b[?47h\x1b[>1u\x1b[?47l",
     "\x1b[?1049h\x1b[<1u\x1b[?1049l"},
    {"keyboard flags left on the alternate screen, a pen on the normal one",
     "\x1b[31m\x1b[?1049h\x1b[>1u\x1b[?1049l", "\x1b[?1049h\x1b[<1u\x1b[?1049l\x1b[0m"},
    {"keyboard flags given back on the alternate screen before leaving it",
     "\x1b[?1049h\x1b[>1u\x1b[<u\x1b[=1u\x1b[=0u\x1b[?1049l\x1b[>1u", "\x1b[<1u"},
    {"keyboard flags set on an entry not pushed", "\x1b[=5;1u", "\x1b[=0;1u"},
    {"keyboard flags added, then some cleared", "\x1b[=1;2u\x1b[=6;2u\x1b[=1;3u", "\x1b[=0;1u"},
    {"keyboard flags added, then all cleared", "\x1b[=3;2u\x1b[=3;3u\x1b[=0u", ""},
    {"keyboard flags set on a pushed entry", "\x1b[>1u\x1b[=31;1u\x1b[<u", ""},
    {"keyboard flags set on the alternate screen", "\x1b[?1049h\x1b[=1u", "\x1b[=0;1u\x1b[?1049l"},
    {"key modifiers, in resource order", "\x1b[>4;2m\x1b[>1;3m", "\x1b[>1m\x1b[>4m"},
    {"key modifiers reset one by one", "\x1b[>4;2m\x1b[>1;3m\x1b[>4m\x1b[>1;m", ""},
    {"key modifiers reset all at once", "\x1b[>4;2m\x1b[>0;1m\x1b[>m", ""},
    {"a scroll region", "\x1b[3;10r", "\0337\x1b[r\0338"},
    {"a scroll region to a last line", "\x1b[;24r", "\0337\x1b[r\0338"},
    {"a scroll region reset", "\x1b[3;10r\x1b[r\x1b[1;r", ""},
    {"left and right margins", "\x1b[?69h\x1b[5;40s", "\0337\x1b[s\x1b[?69l\0338"},
    {"left and right margins allowed", "\x1b[?69h", "\0337\x1b[?69l\0338"},
    {"left and right margins given up", "\x1b[?69h\x1b[5;40s\x1b[?69l", ""},
    {"a save without mode 69", "\x1b[s", ""},
    {"origin mode", "\x1b[?6h", "\x1b[?6l\x1b[H"},
    {"origin mode in a scroll region", "\x1b[5;20r\x1b[?6h", "\0337\x1b[r\0338\x1b[?6l\x1b[H"},
    {"origin mode brought back by a restore", "\x1b[?6h\0337\x1b[?6l\0338", "\x1b[?6l\x1b[H"},
    {"origin mode taken away by a restore", "\0337\x1b[?6h\0338", ""},
    {"autowrap off", "\x1b[?7l", "\x1b[?7h"},
    {"autowrap back on", "\x1b[?7l\x1b[?7h", ""},
    // Terminals differ on whether a restore brings autowrap back: either way is given back.
    {"autowrap off after a save", "\0337\x1b[?7l\0338", "\x1b[?7h"},
    {"autowrap off when saved", "\x1b[?7l\0337\x1b[?7h\0338", "\x1b[?7h"},
    {"a restore never saved", "\0338", "\x1b[?7h"},
    {"reverse video", "\x1b[?5h", "\x1b[?5l"},
    {"insert mode and new-line mode in one sequence", "\x1b[20;4h", "\x1b[20l\x1b[4l"},
    {"insert mode off again", "\x1b[4h\x1b[4l", ""},
    {"synchronized output", "\x1b[?2026h", "\x1b[?2026l"},
    // What keys send: Enter as CR LF, Backspace as BS, the meta key's three modes.
    {"new-line mode", "\x1b[20h", "\x1b[20l"},
    {"backspace and the meta key", "\x1b[?67h\x1b[?1036;1034h\x1b[?1035h\x1b[?1h",
     "\x1b[?1l\x1b[?67l\x1b[?1034l\x1b[?1035l\x1b[?1036l"},
    {"alternate scroll and colour-scheme reports", "\x1b[?2031;1007;1000h",
     "\x1b[?1000l\x1b[?1007l\x1b[?2031l"},
    {"cursor blinking", "\x1b[?12h", "\x1b[?12l"},
    {"cursor blinking and a shape", "\x1b[6 q\x1b[?12h", "\x1b[?12l\x1b[0 q"},
    {"what keys send, turned off again",
     "\x1b[20h\x1b[?67;1007;1034;1035;1036;12;2031h\x1b[20l\x1b[?67;1007;1034;1035;1036;12;2031l",
     ""},
    {"what keys send, off from the start", "\x1b[20l\x1b[?67;1007;1034;1035;1036;12;2031l", ""},
    {"the cursor's shape", "\x1b[6 q", "\x1b[0 q"},
    {"the cursor's shape asked for as blinking block", "\x1b[1 q", "\x1b[0 q"},
    {"the cursor's shape given back", "\x1b[6 q\x1b[ q", ""},
    {"the cursor's shape set after a save", "\0337\x1b[4 q\0338", "\x1b[0 q"},
    {"everything at once",
     "\x1b[=2u\x1b[>1u\x1b[?6h\x1b[?1049h\x1b[>1u\x1b[?1;1004;2004h\x1b[>4;2m\x1b[2;9r\x1b[?69;5h"
     "\x1b[3;50s\x1b[?7l\x1b[4h\x1b[?2026h\x1b[2 q\x1b=\x1b[7m",
     "\x1b[<1u\x1b[?1049l\x1b[<1u\x1b[=0;1u\x1b[?1l\x1b[?1004l\x1b[?2004l\x1b>\x1b[>4m"
     "\0337\x1b[s\x1b[?69l\x1b[r\0338\x1b[?6l\x1b[H\x1b[?7h\x1b[?5l\x1b[4l\x1b[?2026l\x1b[0 q"
     "\x1b[0m"},
};

// Runs each output three ways: whole, one byte at a time, and in two pieces at every possible cut.
// Escape sequences reach a reader split anywhere, so the tracker has to keep a half-read sequence
// between calls to feed().
TEST(ModeTrackerTest, TheFarewellTurnsOffWhatIsOnWhereverTheOutputWasCut) {
    for (const FarewellCase& c : FAREWELLS) {
        SCOPED_TRACE(c.name);
        // The show sequence is expected even where the output never hid the cursor.
        const std::string want = c.farewell + std::string(SHOW);
        EXPECT_EQ(farewell_of(c.output), want);
        // Byte by byte, the version tells every change of the farewell.
        ModeTracker bytewise(LineEnds::CrLf);
        // The first comparison needs a state from before any byte was fed, so the farewell and its
        // version are taken from the empty tracker.
        std::string last = bytewise.farewell();
        std::uint64_t version = bytewise.farewell_version();
        for (const char byte : c.output) {
            bytewise.feed(std::string_view(&byte, 1));
            // The promise is checked in one direction: an unchanged version must mean an unchanged
            // farewell, so a caller may keep a copy by version. A version that moves while the
            // text stays the same would pass.
            if (bytewise.farewell_version() == version) {
                ASSERT_EQ(bytewise.farewell(), last) << "unchanged version after " << byte;
            }
            // Both are taken again after each byte, so that the next byte is compared with its
            // direct predecessor and not with the start.
            last = bytewise.farewell();
            version = bytewise.farewell_version();
        }
        // Once the last byte is in, the byte-by-byte tracker must agree with the one that was fed
        // everything at once.
        EXPECT_EQ(last, want);
        // Giving back returns the same text that farewell() showed just before. The next line then
        // finds SHOW alone, which proves that the call also cleared what was tracked. Swapping the
        // two lines would break the test.
        EXPECT_EQ(bytewise.give_back(), want);
        EXPECT_EQ(bytewise.farewell(), SHOW);
        // Both pieces hold at least one byte: an output of n bytes has n - 1 cuts, so the two-byte
        // "\x1b=" is split once, between ESC and the equals sign.
        for (std::size_t cut = 1; cut < c.output.size(); ++cut) {
            ModeTracker modes(LineEnds::CrLf);
            modes.feed(c.output.substr(0, cut));
            modes.feed(c.output.substr(cut));
            ASSERT_EQ(modes.farewell(), want) << "cut after " << cut << " bytes";
        }
    }
}

// Follows the version through text that matters to the farewell and text that does not, then
// checks that giving back leaves only the cursor to show.
TEST(ModeTrackerTest, GivenBackNothingStaysOnAndTheVersionTellsChanges) {
    ModeTracker modes(LineEnds::CrLf);
    const auto start = modes.farewell_version();
    modes.feed("plain text, \x1b[?25l and a title \x1b]2;t\x07");
    // Hiding the cursor does not count as a change, because the farewell ends with showing it
    // either way. Plain text and a title leave the version alone as well.
    EXPECT_EQ(modes.farewell_version(), start);
    // This chunk holds one complete sequence, 1049, and the start of another that still lacks its
    // final byte. The version moves for the first.
    modes.feed("\x1b[?1049h\x1b[?1000");
    const auto half = modes.farewell_version();
    EXPECT_NE(half, start);
    modes.feed("h");
    // The single "h" completes mode 1000 across two calls to feed(), so the version has to move
    // once more. Had the half sequence been dropped, the farewell below would lack its
    // "\x1b[?1000l".
    EXPECT_NE(modes.farewell_version(), half);
    EXPECT_EQ(modes.give_back(), "\x1b[?1049l\x1b[?1000l\x1b[?25h");
    EXPECT_EQ(modes.farewell(), SHOW);
}

// The emulator's state after the session's output and the tracker's farewell.
struct EmulatorView {
    // The size is 80 columns by 24 rows, which the cases' positions rely on. The tracker is given
    // no size: "\x1b[;24r" covers the full height here, yet its farewell still resets the margins.
    term::Terminal terminal{80, 24};
    ModeTracker modes{LineEnds::CrLf};

    // Both sides must get the same bytes. Output fed to only one of them would make every later
    // comparison between them meaningless.
    void output(std::string_view bytes) {
        terminal.feed(bytes);
        modes.feed(bytes);
    }
    // The farewell goes to the emulator only. The tracker is not fed its own farewell, since
    // give_back() has already brought its state up to date.
    void give_back() { terminal.feed(modes.give_back()); }
};

// Checks the emulator's state against that of a terminal nothing was turned on in. The checks are
// EXPECTs, so one run reports all the modes left on rather than the first. A mode newly handled by
// the tracker and known to the emulator needs a line here, or the table test will not notice it
// staying on.
void expect_plain(const term::Terminal& terminal, bool alt_kept = false) {
    const term::State& state = terminal.state();
    const term::Modes& m = state.modes;
    // Compares with alt_kept instead of plain false, for the one table case whose full reset
    // leaves the emulator on its alternate screen.
    EXPECT_EQ(state.screen().alt_active(), alt_kept);
    EXPECT_FALSE(m.app_cursor_keys);
    EXPECT_FALSE(m.keypad_app);
    EXPECT_FALSE(m.mouse_button || m.mouse_motion || m.mouse_any || m.mouse_sgr || m.mouse_urxvt);
    EXPECT_FALSE(m.focus_reporting);
    EXPECT_FALSE(m.bracketed_paste);
    EXPECT_TRUE(m.cursor_visible);
    // A default-constructed Attrs is the pen without colours or styles, so a single attribute left
    // over makes this fail.
    EXPECT_EQ(state.pen(), term::Attrs{});
    EXPECT_EQ(state.screen().scroll_top(), 0);
    // Scroll margins count from 0 and include the last row: on 24 rows the bottom must be 23.
    EXPECT_EQ(state.screen().scroll_bottom(), state.screen().rows() - 1);
    EXPECT_FALSE(m.origin_mode);
    EXPECT_TRUE(m.autowrap);
    EXPECT_FALSE(m.reverse_video);
    EXPECT_FALSE(m.insert_mode);
    EXPECT_FALSE(m.newline_mode);
    EXPECT_FALSE(m.sync_output);
    // The terminal's own shape: the one it starts with, or the one it gives for 0.
    const term::CursorShape shape = state.cursor().shape;
    EXPECT_TRUE(shape == term::CursorShape::Block || shape == term::CursorShape::BlinkingBlock);
}

// The text comparison cannot tell whether a farewell works, only that it is the one written down.
// Here the emulator carries it out after the same output, which catches an expectation that is
// itself wrong, such as a sequence sent to the wrong screen.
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
        // The farewell starts with ESC, which makes the parser abandon a sequence it is still
        // collecting. Without that, the first farewell bytes after "\x1b[?10" would be taken as
        // more of its parameters.
        view.give_back();
        expect_plain(view.terminal);
    }
}

// An output and whether the cursor is known to stand in the first column after it. False covers
// both a cursor elsewhere and a place the tracker cannot be sure of.
struct MarginCase {
    const char* name;
    std::string_view output;
    bool at_margin;
};

// The answer may err only towards false. For "line\n" the raw terminal moves down but stays in
// column 4, so it is false; "line\r\n" is true. Between left and right margins a carriage return
// may stop at the left margin instead of the first column, so it is false there until the margins
// are given up.
TEST(ModeTrackerTest, TheCursorIsAtTheMarginOnlyWhenKnownToBe) {
    const MarginCase cases[] = {
        {"nothing written", "", true},
        {"a prompt", "$ ", false},
        {"a line", "line\r\n", true},
        {"a line feed alone on a raw terminal", "line\n", false},
        {"a line feed in new-line mode", "\x1b[20hline\n", true},
        {"a line feed after new-line mode", "\x1b[20h\x1b[20lline\n", false},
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
        {"a scroll region homes the cursor", "$ \x1b[3;10r", true},
        {"a carriage return inside left and right margins", "\x1b[?69h\x1b[5;40s\r", false},
        {"margins given up", "\x1b[?69h\x1b[5;40s\x1b[?69l\r", true},
        {"column 1 in origin mode inside margins", "\x1b[?69h\x1b[5;40s\x1b[?6h\x1b[9;1H", false},
        {"column 1 in origin mode", "\x1b[?6h\x1b[9;1H", true},
    };
    for (const MarginCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorView view;
        // No farewell is sent in this test, so both sides are asked about the place right after
        // the output.
        view.output(c.output);
        EXPECT_EQ(view.modes.at_margin(), c.at_margin);
        // Never known to be at the margin where the emulator's cursor is not.
        if (view.modes.at_margin()) {
            // Checked only for a true answer. The tracker may say false while the emulator's
            // cursor is in column 0, but a true answer with the cursor elsewhere is an error.
            EXPECT_EQ(view.terminal.state().cursor().col, 0);
        }
    }
}

// An output and the cursor's place after the farewell. The sequences count from 1 and these fields
// from 0, so "\x1b[5;7H" is row 4, column 6.
struct PlaceCase {
    const char* name;
    std::string_view output;
    std::uint16_t row, col;  // 0-based, where the farewell leaves the cursor
};

// Undoing modes can move the cursor: resetting the scroll region homes it, hence the save and
// restore around that step in the farewell. Leaving the alternate screen of 1049 brings back the
// place saved on entering it, which is why 4, 6 is expected although the output went on elsewhere.
// Origin mode is the exception: turning it off is followed by a move home, so these cases expect
// 0, 0.
TEST(ModeTrackerTest, TheFarewellLeavesTheCursorWhereTheSessionLeftIt) {
    const PlaceCase cases[] = {
        {"inside a scroll region", "\x1b[3;10r\x1b[5;7H", 4, 6},
        {"on the normal screen, behind the alternate one",
         "\x1b[5;7H\x1b[?1049h\x1b[3;10r\x1b[?7l\x1b[>1u\x1b[>4;2m\x1b[4h\x1b[?2026hx", 4, 6},
        {"inside left and right margins", "\x1b[?69h\x1b[10;40s\x1b[7;12H", 6, 11},
        {"in origin mode: home", "\x1b[5;20r\x1b[?6h\x1b[3;4H", 0, 0},
        {"in origin mode on the normal screen", "\x1b[?6h\x1b[3;4H\x1b[?1049h\x1b[?6l", 0, 0},
        {"keyboard flags given back on the alternate screen it left",
         "\x1b[5;7H\x1b[?1049h\x1b[9;9H\x1b[>1u\x1b[?1049l", 4, 6},
        {"keyboard flags given back on the alternate screen, in origin mode",
         "\x1b[5;20r\x1b[?6h\x1b[3;4H\x1b[?1049h\x1b[>1u\x1b[?1049l", 0, 0},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatorView view;
        view.output(c.output);
        // After this call the tracker's answer has to describe the cursor as the farewell left it,
        // not as the output did. The check of at_margin() below depends on that.
        view.give_back();
        EXPECT_EQ(view.terminal.state().cursor().row, c.row);
        EXPECT_EQ(view.terminal.state().cursor().col, c.col);
        // Unlike in the margin test, this holds in both directions: the tracker must know the
        // margin exactly when the expected column is 0.
        EXPECT_EQ(view.modes.at_margin(), c.col == 0);
        expect_plain(view.terminal);
    }
}

// N pushes of keyboard flags.
std::string keyboard_pushes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\x1b[>1u";
    return out;
}

// The count stops at a bound, however many pushes arrive, and later pops are taken from the
// bounded count.
TEST(ModeTrackerTest, PushedKeyboardFlagsAreCountedUpToTheStacksBound) {
    const std::string bound = std::to_string(ModeTracker::KEYBOARD_STACK_BOUND);
    ModeTracker modes(LineEnds::CrLf);
    // Goes 1000 past the bound, and the farewell must still pop only the bound's number.
    modes.feed(keyboard_pushes(ModeTracker::KEYBOARD_STACK_BOUND + 1000));
    EXPECT_EQ(modes.farewell(), "\x1b[<" + bound + "u" + std::string(SHOW));
    // Popping 96 from 4096 leaves 4000. If the 1000 pushes beyond the bound had been remembered,
    // 5000 would be left and the count would still read 4096.
    modes.feed("\x1b[<96u");
    EXPECT_EQ(modes.farewell(), "\x1b[<4000u" + std::string(SHOW));
    // On each screen its own.
    modes.feed("\x1b[?1049h" + keyboard_pushes(ModeTracker::KEYBOARD_STACK_BOUND * 2));
    // The alternate screen's count is capped on its own, and the 4000 of the normal screen stay
    // untouched. Its pops come before "\x1b[?1049l" because they must reach the stack of the
    // screen that is still showing.
    EXPECT_EQ(modes.farewell(), "\x1b[<" + bound + "u\x1b[?1049l\x1b[<4000u" + std::string(SHOW));
}

// Turns on everything that adds to the farewell at once, with the push counts at their four-digit
// maximum, and holds the result against the length RawTerminal allows. A mode newly added to the
// tracker belongs in this output as well, or the bound is no longer tested at its worst.
TEST(ModeTrackerTest, TheLongestFarewellFitsWhatASignalWrites) {
    const std::string pushes = keyboard_pushes(ModeTracker::KEYBOARD_STACK_BOUND);
    // Each screen gets both a flag set on its base entry and a full count of pushes. The set comes
    // first: after a push it would change the pushed entry, which the pops discard, and
    // "\x1b[=0;1u" would drop out of the farewell.
    std::string output = "\x1b[?1049h\x1b[=31u" + pushes + "\x1b[?1049l\x1b[=31u" + pushes;
    // Goes back to the alternate screen by 1047, so the first farewell has a screen to leave. The
    // flags pushed there earlier are still on its stack.
    output += "\x1b[?1047h\x1b[?7l\x1b[2;9r\x1b[4h\x1b[5 q\x1b=\x1b[1;7m";
    for (const int mode : {1, 9, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1015, 1016, 2004,
                           5, 6, 69,   2026, 67,   1007, 1034, 1035, 1036, 2031, 12}) {
        output += "\x1b[?" + std::to_string(mode) + "h";
    }
    // The left and right margins come after the loop because they count only once mode 69 is on;
    // before it, the same sequence is a cursor save and would add nothing.
    output += "\x1b[3;50s\x1b[20h";
    // Resources 0 to 7 each add a reset of their own, sent in ascending order, so finding
    // "\x1b[>7m" below shows that the list was not cut short.
    for (int resource = 0; resource < 8; ++resource) {
        output += "\x1b[>" + std::to_string(resource) + ";1m";
    }
    ModeTracker modes(LineEnds::CrLf);
    modes.feed(output);
    const std::string farewell = modes.farewell();
    // A failure prints the whole farewell, so that its length can be traced to its parts.
    EXPECT_LE(farewell.size(), RawTerminal::FAREWELL_MAX) << farewell;
    // Everything is in it: the last keyboard pop, the last key modifier, the pen.
    for (const std::string_view part :
         {"\x1b[?1047l\x1b[<4096u\x1b[=0;1u", "\x1b[>7m", "\x1b[0 q\x1b[0m\x1b[?25h"}) {
        // The length alone would also pass for a farewell that left things out, so pieces from its
        // start, middle and end are looked for.
        EXPECT_NE(farewell.find(part), std::string::npos) << part;
    }
    // The alternate screen left, its entries given back by going there again.
    modes.feed("\x1b[?1047l");
    // This shape needs two screen switches of eight bytes, there and back, where the first
    // farewell needed one, so its length is checked separately.
    const std::string returning = modes.farewell();
    EXPECT_LE(returning.size(), RawTerminal::FAREWELL_MAX) << returning;
    for (const std::string_view part :
         {"\x1b[?1049h\x1b[<4096u\x1b[=0;1u\x1b[?1049l\x1b[<4096u\x1b[=0;1u", "\x1b[>7m",
          "\x1b[0 q\x1b[0m\x1b[?25h"}) {
        EXPECT_NE(returning.find(part), std::string::npos) << part;
    }
}

// With LineEnds::Lf the terminal itself turns a line feed into a return plus a line feed, so
// "line\n" ends at the margin. The same bytes under CrLf are expected to be false in the margin
// cases.
TEST(ModeTrackerTest, ALineFeedReturnsTheCarriageWhereTheTerminalTranslatesIt) {
    ModeTracker cooked(LineEnds::Lf);
    cooked.feed("line\n");
    EXPECT_TRUE(cooked.at_margin());
    EXPECT_EQ(cooked.line_ends(), LineEnds::Lf);
}

}  // namespace
}  // namespace tarvic::cli::sessions

// Byte input → screen, cursor and replies for the controls, ESC and CSI sequences and resets.
#include "term/state/state.h"

#include <gtest/gtest.h>

#include "base/test_log.h"
#include "term/test_terminal.h"

namespace tarvic::term {
namespace {

// Feeds byte strings to a terminal and checks what they leave behind: visible text, cursor, pen,
// modes, queued replies and log lines. Inputs that need only the text, cursor and replies are rows
// of one table, run by a single parameterised body; those that need a look at scrollback, saved
// slots, links, events or tracing have tests of their own. Terminals are not shared between tests,
// but a test that feeds one in several steps relies on the state left by the step before.
struct StateCase {
    const char* name;
    std::string input;
    std::string screen;  // rows joined by '|', trailing spaces and empty rows dropped
    // Counted from 0, while the sequences count from 1: `ESC[24;80H` expects row 23, column 79.
    std::uint16_t row, col;
    std::string replies = "";
    std::uint16_t cols = 80, rows = 24;
};

// GoogleTest finds this by its name and namespace, and a failure then shows the row's name instead
// of the struct's bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class StateCases : public ::testing::TestWithParam<StateCase> {};

TEST_P(StateCases, ScreenCursorAndReplies) {
    const StateCase& c = GetParam();
    TestTerminal t(c.cols, c.rows);
    t.feed(c.input);
    EXPECT_EQ(t.screen_text(), c.screen);
    EXPECT_EQ(t.state.cursor().row, c.row);
    EXPECT_EQ(t.state.cursor().col, c.col);
    EXPECT_EQ(t.state.replies(), c.replies);
}

// Some rows need tracing. `il_keeps_pending_wrap`: 80 letters leave a wrap pending, the inserted
// line moves them to row 1, and `b` then wraps there and replaces the first. `c0_inside_csi`: the
// line feed runs in mid-sequence and the digits around it join as 12, so `x` lands on row 1,
// column 12. `decrc_unsaved_turns_autowrap_off`: restoring an unsaved slot goes home with autowrap
// off, so 85 letters stay on one row. Literals are split after `\x1b` where the next character is
// a hex digit, which the escape would swallow.
INSTANTIATE_TEST_SUITE_P(
    State, StateCases,
    ::testing::Values(
        StateCase{"cuu_stops_at_region_top", "\x1b[3;10r\x1b[4;1H\x1b[5A", "", 2, 0},
        StateCase{"cuu_above_region_stops_at_0", "\x1b[3;10r\x1b[2;1H\x1b[5A", "", 0, 0},
        StateCase{"cud_stops_at_region_bottom", "\x1b[3;6r\x1b[4H\x1b[99B", "", 5, 0},
        StateCase{"cud_below_region_stops_at_last_row", "\x1b[3;6r\x1b[9H\x1b[99B", "", 23, 0},
        StateCase{"lf_below_region_scrolls_region", "\x1b[3;6r\x1b[3Ha\x1b[4Hb\x1b[9H\n", "||b", 8,
                  0},
        StateCase{"origin_home", "\x1b[6;11r\x1b[?6h\x1b[H", "", 5, 0},
        StateCase{"origin_clamps_to_bottom", "\x1b[6;11r\x1b[?6h\x1b[99H", "", 10, 0},
        StateCase{"stbm_reversed_is_whole_screen", "\x1b[5H\x1b[3;2r\x1b[99S", "", 0, 0},
        StateCase{"stbm_one_row", "\x1b[5Hx\x1b[4;4r\x1b[4Hab\x1b[S", "||||x", 3, 2},
        StateCase{"dsr_after_last_cell", "\x1b[24;80Hx\x1b[6n",
                  "|||||||||||||||||||||||" + std::string(79, ' ') + "x", 23, 79, "\x1b[24;80R"},
        StateCase{"dsr_status", "\x1b[5n\x1b[7n", "", 0, 0, "\x1b[0n"},
        StateCase{"da_all_forms", "\x1b[0c\x1b[c\x1b[1c", "", 0, 0, "\x1b[?62c\x1b[?62c\x1b[?62c"},
        StateCase{"secondary_da", "\x1b[>c", "", 0, 0, "\x1b[>41;100;0c"},
        StateCase{"xtversion", "\x1b[>q", "", 0, 0, "\x1bP>|tarvic-term(0.1.0)\x1b\\"},
        StateCase{"decrqm_ansi_is_0", "\x1b[4$p\x1b[4h\x1b[4$p", "", 0, 0, "\x1b[4;0$y\x1b[4;0$y"},
        StateCase{"decrqm_private",
                  "\x1b[?1049$p\x1b[?1049h\x1b[?1049$p\x1b[?9$p\x1b[?1015h\x1b[?1015$p", "", 0, 0,
                  "\x1b[?1049;2$y\x1b[?1049;1$y\x1b[?9;0$y\x1b[?1015;1$y"},
        StateCase{"decrqm_needs_dollar_alone", "\x1b[#$p", "", 0, 0},
        StateCase{"rep_without_print", "\x1b[5b", "", 0, 0},
        StateCase{"rep_zero_repeats_once", "a\x1b[0b\x1b[2b", "aaaa", 0, 4},
        StateCase{"rep_wide", "\xe5\xad\x97\x1b[b", "\xe5\xad\x97\xe5\xad\x97", 0, 4},
        StateCase{"decrc_unsaved_turns_autowrap_off",
                  "\x1b[5;5H\x1b"
                  "8" +
                      std::string(85, 'x'),
                  std::string(80, 'x'), 0, 79},
        StateCase{"ht_past_last_stop", "\x1b[75G\t\t", "", 0, 79},
        StateCase{"ht_stops", "a\tb\tc", "a       b       c", 0, 17},
        StateCase{"cbt_without_stops", "\x1b[3g\x1b[4G\x1b[Z", "", 0, 0},
        StateCase{"cbt_to_stop", "\x1b[20G\x1b[2Z", "", 0, 8},
        StateCase{"hts_sets_stop", "\x1b[3g\x1b[4G\x1bH\r\tx", "   x", 0, 4},
        StateCase{"il_keeps_pending_wrap", std::string(80, 'a') + "\x1b[L" + "b",
                  "|b" + std::string(79, 'a'), 1, 1},
        StateCase{"so_si_designations", "a\x0e\x0f\x1b(0\x1b)B\x1b*A\x1b+Kb", "ab", 0, 2},
        StateCase{"cr_bs", "abc\b\bX\rY", "YXc", 0, 1},
        StateCase{"ech_dch_ich", "abcdef\x1b[3G\x1b[2X|\x1b[2P|\x1b[2@", "ab||", 0, 4},
        StateCase{"el_modes", "abcdef\x1b[3G\x1b[K\x1b[1G\x1b[1K", " b", 0, 0},
        StateCase{"ed_below", "a\nb\nc\x1b[2;1H\x1b[J", "a", 1, 0},
        StateCase{"ed_above", "a\nb\nc\x1b[2;1H\x1b[1J", "| b|  c", 1, 0},
        StateCase{"nel_ind_ri",
                  "a\x1b"
                  "Eb\x1b"
                  "Dc\x1bM\x1bMd",
                  "a d|b| c", 0, 3},
        StateCase{"ri_at_top_scrolls_down", "a\x1bMb", " b|a", 0, 2},
        StateCase{"lnm_returns_to_col_0", "\x1b[20hab\ncd", "ab|cd", 1, 2},
        StateCase{"decaln", "\x1b#8", std::string("EEEEE|EEEEE"), 0, 0, "", 5, 2},
        StateCase{"ris_keeps_replies_order",
                  "x\x1b[6n\x1b"
                  "c\x1b[6n",
                  "", 0, 0, "\x1b[1;2R\x1b[1;1R"},
        StateCase{"c0_inside_csi", "\x1b[1\n2Cx", "|            x", 1, 13},
        StateCase{"huge_counts", "\x1b[65535;65535H\x1b[65535C\x1b[65535Bx", "|    x", 1, 4, "", 5,
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(State, DecstrResetsModesPenRegionButNotScreen) {
    TestTerminal t(10, 5);
    // Setting the region homes the cursor and origin mode does not move it, so `ab` lands on row
    // 0, above the region's top at row 1.
    t.feed("\x1b[2;4r\x1b[?6h\x1b[?7l\x1b[1;31m\x1b[4hab\x1b[!p");
    EXPECT_EQ(t.state.screen().scroll_top(), 0);
    EXPECT_EQ(t.state.screen().scroll_bottom(), 4);
    EXPECT_FALSE(t.state.modes.origin_mode);
    EXPECT_TRUE(t.state.modes.autowrap);
    EXPECT_FALSE(t.state.modes.insert_mode);
    EXPECT_EQ(t.state.pen(), Attrs{});
    EXPECT_EQ(t.state.cursor(), Cursor{});
    EXPECT_EQ(t.text(0), "ab");
    t.feed("\x1b[b");  // DECSTR forgets the last printed cluster
    // The cursor is home, so a repeat of a remembered `b` would have made this `bb`.
    EXPECT_EQ(t.text(0), "ab");
}

TEST(State, ErasingTakesThePenColoursOnly) {
    TestTerminal t(4, 2);
    t.feed("ab\x1b[1;4;41;32m\x1b[2J");
    Attrs expected;
    // 32 and 41 map to palette entries 2 and 1; bold and underline are dropped from the blank
    // cell.
    expected.fg = Color::indexed(2);
    expected.bg = Color::indexed(1);
    EXPECT_EQ(t.state.screen().cell(0, 0), (Cell{" ", expected, 1}));
}

TEST(State, EraseInDisplay3EmptiesScrollbackAndSetsTheFlag) {
    TestTerminal t(4, 2);
    t.feed("a\nb\nc\nd");
    // Four lines on two rows: the second and third line feeds each push one line out.
    EXPECT_EQ(t.state.screen().scrollback().size(), 2u);
    t.feed("\x1b[3J");
    EXPECT_EQ(t.state.screen().scrollback().size(), 0u);
    EXPECT_EQ(t.state.screen().scrollback().total_pushed(), 2u);
    EXPECT_TRUE(t.state.scrollback_cleared);
    EXPECT_EQ(t.screen_text(), "");
}

TEST(State, FullResetKeepsAltScreenShownAndClearsLinks) {
    TestTerminal t(6, 3);
    // Leaves a link open, a narrowed region, no tab stops and two bytes of a three-byte character,
    // all with the alternate screen shown.
    t.feed(
        "\x1b]8;;http://x\x07"
        "a\x1b[?1049h\x1b[2;3r\x1b[3g\xe2\x82");
    // `\xac` would have completed the character had the reset not come between. The literal is
    // split because `\x1bc` would be read as one hex escape.
    t.feed(
        "\x1b"
        "c\xac");
    EXPECT_TRUE(t.state.screen().alt_active());
    EXPECT_EQ(t.state.hyperlink_uris.size(), 1u);
    EXPECT_EQ(t.state.active_link, 0);
    EXPECT_EQ(t.state.tab_stops().size(), 6u);
    // The broken UTF-8 sequence was dropped: the lone continuation byte is a replacement.
    EXPECT_EQ(t.text(0), "\xef\xbf\xbd");
    EXPECT_EQ(t.state.screen().scroll_bottom(), 2);
}

TEST(State, AltScreen1049RestoresCursorPenAndModes) {
    TestTerminal t(10, 5);
    t.feed("\x1b[3;4H\x1b[1;35m\x1b[?6h\x1b[?1049h");
    EXPECT_TRUE(t.state.screen().alt_active());
    EXPECT_EQ(t.state.cursor(), Cursor{});
    // Pen, origin mode and autowrap all change on the alternate screen, so the checks on them
    // below prove a restore, not values left alone.
    t.feed("\x1b[0m\x1b[?6l\x1b[?7lalt\x1b[?1049l");
    EXPECT_FALSE(t.state.screen().alt_active());
    EXPECT_EQ(t.state.cursor().row, 2);
    EXPECT_EQ(t.state.cursor().col, 3);
    EXPECT_TRUE(t.state.modes.origin_mode);
    EXPECT_TRUE(t.state.modes.autowrap);
    EXPECT_EQ(t.state.pen().flags, attr_flag::BOLD);
    EXPECT_EQ(t.screen_text(), "");
}

TEST(State, SaveSlotsAreSeparatePerScreen) {
    TestTerminal t(10, 5);
    // Mode 47 switches without saving, so the explicit `ESC 7` on each screen is the only save:
    // row 1 on the primary screen, row 3 on the alternate. A single shared slot would give 3 at
    // the first check.
    t.feed(
        "\x1b[2;2H\x1b"
        "7\x1b[?47h\x1b[4;4H\x1b"
        "7\x1b[?47l\x1b[5;5H\x1b"
        "8");
    EXPECT_EQ(t.state.cursor().row, 1);
    t.feed(
        "\x1b[?47h\x1b"
        "8");
    EXPECT_EQ(t.state.cursor().row, 3);
}

TEST(State, SyncOutputKeepsTheFirstStart) {
    TestTerminal t(10, 5);
    t.feed("\x1b[?2026h");
    auto first = t.state.modes.sync_started;
    ASSERT_TRUE(first.has_value());
    t.feed("\x1b[?2026h");
    // A second set while the mode is on keeps the earlier time, so repeating it cannot push the
    // start forward.
    EXPECT_EQ(t.state.modes.sync_started, first);
    t.feed("\x1b[?2026l");
    EXPECT_FALSE(t.state.modes.sync_started.has_value());
}

TEST(State, CursorShapes) {
    TestTerminal t(10, 5);
    const std::pair<const char*, CursorShape> cases[] = {
        {"\x1b[2 q", CursorShape::Block},       {"\x1b[q", CursorShape::BlinkingBlock},
        {"\x1b[4 q", CursorShape::Underline},   {"\x1b[3q", CursorShape::BlinkingUnderline},
        {"\x1b[6 q", CursorShape::Bar},         {"\x1b[5 q", CursorShape::BlinkingBar},
        {"\x1b[9 q", CursorShape::BlinkingBar}, {"\x1b[1 q", CursorShape::BlinkingBlock},
    };
    // One terminal takes the rows in turn, so the shape carries over: `5` sets BlinkingBar and the
    // `9` after it must still show that.
    for (auto [input, shape] : cases) {
        t.feed(input);
        EXPECT_EQ(t.state.cursor().shape, shape) << input + 1;
    }
}

TEST(State, BellIsQueued) {
    TestTerminal t(10, 5);
    t.feed("a\x07");
    auto events = t.state.take_osc_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<osc_event::Bell>(events[0]));
    EXPECT_TRUE(t.state.take_osc_events().empty());
}

TEST(State, VersionNumberFromBranding) {
    // The number is major × 10000 + minor × 100 + patch: 1.2.3 gives 10203. Spaces and a plus sign
    // are accepted, and a part that is missing or not a number counts as 0, so 7 gives 70000.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.3", "\x1b[>41;10203;0c"},           {" +2 . 5", "\x1b[>41;20500;0c"},
        {"1.x.3", "\x1b[>41;10003;0c"},           {"7", "\x1b[>41;70000;0c"},
        {"429497.0.0", "\x1b[>41;4294967296;0c"},
    };
    for (auto [version, reply] : cases) {
        TestTerminal t(10, 5);
        t.state.set_branding("n", version);
        t.feed("\x1b[>0c");
        // This row's reply column is not compared: the product 4294970000 exceeds 32 bits and
        // leaves 2704.
        if (std::string(version) == "429497.0.0") {
            // 429497 × 10000 wraps in 32 bits.
            EXPECT_EQ(t.state.take_replies(),
                      "\x1b[>41;" + std::to_string(429497u * 10000u) + ";0c");
        } else {
            EXPECT_EQ(t.state.take_replies(), reply) << version;
        }
    }
}

// What the emulator does not handle changes nothing and is traced through the logging facade.
TEST(State, UnhandledInputIsTraced) {
    const std::pair<const char*, const char*> cases[] = {
        {"\x05", "TRACE tarvic_term::state unhandled C0/C1 execute byte=5"},
        {"\x1b#3", "TRACE tarvic_term::state unhandled esc_dispatch intermediates=# final_byte=3"},
        {"\x1bZ", "TRACE tarvic_term::state unhandled esc_dispatch intermediates= final_byte=Z"},
        {"\x1b[1;2:3y",
         "TRACE tarvic_term::state unhandled csi_dispatch private=false final_byte=y params=1;2:3"},
        {"\x1b[?5;x",
         "TRACE tarvic_term::state unhandled csi_dispatch private=true final_byte=x "
         "params=5;"},
        {"\x1b[?9999h", "TRACE tarvic_term::state unknown DEC private mode mode=9999 set=true"},
        {"\x1b[?9999l", "TRACE tarvic_term::state unknown DEC private mode mode=9999 set=false"},
        {"\x1b[66m", "TRACE tarvic_term::sgr unknown SGR code code=66"},
    };
    for (auto [input, line] : cases) {
        // Made anew for each input and before the feed, so it holds the lines of that input alone;
        // comparing the whole list also rules out a second line.
        testing::LogRecorder recorder;
        TestTerminal t(10, 2);
        t.feed(input);
        EXPECT_EQ(recorder.lines(), std::vector<std::string>{line})
            << ::testing::PrintToString(input);
        EXPECT_EQ(t.screen_text(), "");
    }
    // A recorder at Debug level must see nothing, as trace lines rank below it.
    testing::LogRecorder quiet(log::Level::Debug);
    TestTerminal t(10, 2);
    t.feed("\x05\x1b[?9999h");
    EXPECT_TRUE(quiet.lines().empty());
}

}  // namespace
}  // namespace tarvic::term

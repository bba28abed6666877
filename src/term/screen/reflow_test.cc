// Resizing: re-wrapping the primary screen and the scrollback, height changes, the alternate
// screen, and where the cursor ends up.
#include "term/screen/reflow.h"

#include <gtest/gtest.h>

#include <string>

#include "term/test_terminal.h"

namespace tarvic::term {
namespace {

// A row's text without trailing spaces, then "~" when it is soft-wrapped.
std::string shown(const Line& line) {
    std::string out;
    for (std::size_t c = 0; c < line.size(); ++c) line.append_text(c, out);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The mark goes on after the spaces are stripped, so a wrapped row of blanks reads "~" and not
    // as an empty row.
    return line.wrapped() ? out + "~" : out;
}

// The overload for history rows lets `layout` take the screen's rows and the scrollback's alike.
std::string shown(const PackedLine& line) { return shown(line.unpack()); }

// Rows joined by '|', trailing empty rows dropped.
template <class Rows>
std::string layout(const Rows& rows) {
    std::string out;
    // Length of `out` up to the end of the last row that shows anything. Cutting there drops the
    // empty rows after it along with their separators, while empty rows above stay visible as
    // bars: rows "ab", "", "cd", "" give "ab||cd".
    std::size_t keep = 0;
    bool first = true;
    for (const auto& line : rows) {
        if (!first) out += '|';
        first = false;
        out += shown(line);
        if (!shown(line).empty()) keep = out.size();
    }
    out.resize(keep);
    return out;
}

// One resize: a terminal of `cols` by `rows` is fed `input` and then resized to `new_cols` by
// `new_rows`. `screen` and `history` are the expected rows in the notation of `layout`; `row` and
// `col` are the expected cursor, counted from 0.
struct ReflowCase {
    const char* name;
    std::uint16_t cols, rows;
    std::string input;
    std::uint16_t new_cols, new_rows;
    std::string screen;
    std::string history;
    std::uint16_t row, col;
};

// GoogleTest finds this by argument-dependent lookup and names the case in a failure message
// instead of dumping the struct's bytes.
void PrintTo(const ReflowCase& c, std::ostream* os) { *os << c.name; }

class ResizeCases : public ::testing::TestWithParam<ReflowCase> {};

TEST_P(ResizeCases, ScreenHistoryAndCursor) {
    const ReflowCase& c = GetParam();
    TestTerminal t(c.cols, c.rows);
    t.feed(c.input);
    t.state.resize(c.new_cols, c.new_rows);
    const Screen& screen = t.state.screen();
    EXPECT_EQ(screen.cols(), c.new_cols);
    EXPECT_EQ(screen.rows(), c.new_rows);
    // The primary grid is checked even when the alternate screen is the one shown, since a resize
    // has to change both.
    EXPECT_EQ(screen.primary().size(), c.new_rows);
    for (const Line& line : screen.primary()) EXPECT_EQ(line.size(), c.new_cols);
    // A packed row's size counts the default blanks it does not store, so short text must still
    // report the full new width.
    for (const PackedLine& line : screen.scrollback().lines()) EXPECT_EQ(line.size(), c.new_cols);
    EXPECT_EQ(layout(screen.active()), c.screen);
    EXPECT_EQ(layout(screen.scrollback().lines()), c.history);
    EXPECT_EQ(t.state.cursor().row, c.row);
    EXPECT_EQ(t.state.cursor().col, c.col);
}

const std::string A80 = std::string(80, 'a');
const std::string B20 = std::string(20, 'b');
const std::string WIDE = "\xe5\xad\x97";  // 字, two columns

// The expected cursor follows from its offset in the logical line. In the 80 to 50 case it stands
// after 100 characters, at the end of a full second row, so it is held on column 49. Three columns
// past the start of "ab" plus a wide character is the right half: at width 3 the character moves
// to row 1, and the cursor goes to column 1 there.
INSTANTIATE_TEST_SUITE_P(
    Reflow, ResizeCases,
    ::testing::Values(
        ReflowCase{"soft_wrapped_line_joins_when_wider", 80, 5, A80 + B20, 120, 5, A80 + B20, "", 0,
                   100},
        ReflowCase{"soft_wrapped_line_splits_when_narrower", 80, 5, A80 + B20, 50, 5,
                   std::string(50, 'a') + "~|" + std::string(30, 'a') + B20, "", 1, 49},
        ReflowCase{"hard_breaks_never_join", 10, 3, "ab\r\ncd", 20, 3, "ab|cd", "", 1, 2},
        ReflowCase{"wide_character_moves_whole_to_the_next_row", 10, 3, "abcde" + WIDE, 6, 3,
                   "abcde~|" + WIDE, "", 1, 2},
        ReflowCase{"cursor_beyond_the_text_ends_next_to_it", 10, 3, "abc\x1b[2C", 8, 3, "abc", "",
                   0, 3},
        ReflowCase{"cursor_stays_on_its_character_after_wide_ones", 10, 4,
                   WIDE + WIDE + "abc\x1b[1;5H", 3, 4, WIDE + "~|" + WIDE + "a~|bc", "", 1, 2},
        ReflowCase{"cursor_on_a_right_half_stays_on_it", 10, 3, "ab" + WIDE + "\x1b[1;4H", 3, 3,
                   "ab~|" + WIDE, "", 1, 1},
        ReflowCase{"wrapped_line_split_between_history_and_screen_joins", 4, 2, "abcdefghij", 10, 2,
                   "abcdefghij", "", 0, 9},
        ReflowCase{"rows_that_no_longer_fit_go_to_the_history", 6, 2, "1\r\n2\r\n3\r\n4abcd", 3, 2,
                   "4ab~|cd", "1|2|3", 1, 2},
        ReflowCase{"blank_rows_below_the_cursor_are_cut_first", 10, 4, "abcdefghijkl\x1b[H", 5, 4,
                   "abcde~|fghij~|kl", "", 0, 0},
        ReflowCase{"height_shrink_cuts_blank_rows_below_the_cursor", 10, 24, "\x1b[6;1Hx", 10, 14,
                   "|||||x", "", 5, 1},
        ReflowCase{"height_shrink_moves_top_rows_into_the_history", 10, 5, "1\r\n2\r\n3\r\n4\r\n5",
                   10, 3, "3|4|5", "1|2", 2, 1},
        ReflowCase{"height_shrink_with_text_below_the_cursor", 10, 5,
                   "1\r\n2\r\n3\r\n4\r\n5\x1b[2;1H", 10, 3, "3|4|5", "1|2", 0, 0},
        ReflowCase{"height_growth_pulls_nothing_back", 10, 2, "1\r\n2\r\n3", 10, 4, "2|3", "1", 1,
                   1},
        ReflowCase{"alternate_screen_is_cut_never_rewrapped", 10, 4,
                   "\x1b[?1049hr0\r\nr1\r\nr2abcdefg\r\nr3", 5, 2, "r2abc|r3", "", 1, 2}));

TEST(Reflow, TrailingBlanksGoUnlessTheyCarryAttributes) {
    TestTerminal t(10, 3);
    // The three spaces after the reset are default blanks and are dropped, which leaves four cells
    // in the first logical line: "ab" and two red blanks.
    t.feed("ab\x1b[41m  \x1b[m   \r\ncd\x1b[4m \x1b[m");
    t.state.resize(3, 3);
    const Screen& screen = t.state.screen();
    // "ab" and two red blanks: one row of three cells and one of a red blank.
    EXPECT_EQ(layout(screen.primary()), "ab~||cd");
    // `layout` cannot show a coloured blank, so the cells that were carried over are checked by
    // their attributes.
    EXPECT_EQ(screen.cell(1, 0).attrs.bg, Color::indexed(1));
    EXPECT_EQ(screen.cell(2, 2).attrs.underline, UnderlineStyle::Single);
    EXPECT_TRUE(screen.primary()[1].wrapped() == false);
}

TEST(Reflow, StableIndicesContinueFromThePreviousCount) {
    TestTerminal t(6, 2);
    // Four lines on two rows push "1" and "2" into the history as indices 0 and 1.
    t.feed("1\r\n2\r\n3\r\n4");
    ASSERT_EQ(t.state.screen().scrollback().total_pushed(), 2u);
    t.state.resize(3, 2);
    const Scrollback& history = t.state.screen().scrollback();
    // The lines it holds now are renumbered from 2 on.
    EXPECT_EQ(history.first_index(), 2u);
    EXPECT_EQ(history.total_pushed(), 4u);
    // The lookup has to succeed before its result is dereferenced below.
    ASSERT_NE(history.find(2), nullptr);
    EXPECT_EQ(shown(*history.find(2)), "1");
    EXPECT_EQ(history.find(1), nullptr);
}

TEST(Reflow, HistoryKeepsTheNewestTenThousandRows) {
    TestTerminal t(20, 5);
    std::string input;
    for (int i = 0; i < 10'005; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "L%05dxxxxxxxxxxxx", i);  // 18 characters
        // No line break follows the last line, so it stays on the bottom row and exactly 10,000 of
        // the 10,005 lines scroll off.
        if (i > 0) input += "\r\n";
        input += line;
    }
    t.feed(input);
    ASSERT_EQ(t.state.screen().scrollback().total_pushed(), 10'000u);
    t.state.resize(10, 5);
    // 10,005 lines of two rows each: 20,010 rows, five of them on the screen.
    const Scrollback& history = t.state.screen().scrollback();
    EXPECT_EQ(history.size(), 10'000u);
    // Rows skipped because the history could not hold them still count: 20,010 - 5 = 20,005 rows
    // are numbered on from 10,000. The newest 10,000 are kept, so the first index is 30,005 -
    // 10,000 = 20,005.
    EXPECT_EQ(history.total_pushed(), 10'000u + 20'005u);
    EXPECT_EQ(history.first_index(), 20'005u);
    EXPECT_EQ(shown(history.lines()[0]), "xxxxxxxx");
    EXPECT_EQ(shown(history.lines()[1]), "L05003xxxx~");
    EXPECT_EQ(layout(t.state.screen().primary()),
              "xxxxxxxx|L10003xxxx~|xxxxxxxx|L10004xxxx~|xxxxxxxx");
    EXPECT_EQ(t.state.cursor().row, 4);
    EXPECT_EQ(t.state.cursor().col, 8);
}

TEST(Reflow, PrimaryCursorFollowsItsTextWhileTheAlternateScreenIsShown) {
    TestTerminal t(10, 3);
    // Twelve characters on ten columns leave the primary cursor at row 1, column 2, before the
    // switch to the alternate screen saves it.
    t.feed("abcdefghijkl\x1b[?1049h\x1b[2;2H");
    t.state.resize(20, 3);
    EXPECT_EQ(t.state.cursor().row, 1);
    EXPECT_EQ(t.state.cursor().col, 1);
    // Leaving the alternate screen brings back the saved cursor, which must have been re-wrapped
    // with its text: offset 12 is column 12 of row 0 at width 20.
    t.feed("\x1b[?1049l");
    EXPECT_EQ(layout(t.state.screen().active()), "abcdefghijkl");
    EXPECT_EQ(t.state.cursor().row, 0);
    EXPECT_EQ(t.state.cursor().col, 12);
}

TEST(Reflow, ResizeStampsEveryRowAndResetsTheRegion) {
    TestTerminal t(10, 4);
    t.feed("\x1b[2;3r");
    std::uint64_t before = t.state.screen().generation();
    t.state.resize(12, 5);
    const Screen& screen = t.state.screen();
    EXPECT_GT(screen.generation(), before);
    // One resize gives the rows a single common stamp, equal to the screen's new generation.
    for (const Line& line : screen.active()) EXPECT_EQ(line.changed_at(), screen.generation());
    EXPECT_EQ(screen.scroll_top(), 0);
    EXPECT_EQ(screen.scroll_bottom(), 4);
}

TEST(Reflow, AddedColumnsGetTabStopsAtMultiplesOfEight) {
    TestTerminal t(10, 2);
    t.feed("\x1b[3g");  // no stops left in the first ten columns
    t.state.resize(20, 2);
    std::vector<bool> stops = t.state.tab_stops();
    ASSERT_EQ(stops.size(), 20u);
    // Only columns 10 to 19 are new, and 16 is their one multiple of eight. Column 8 existed
    // before and stays cleared.
    for (std::size_t i = 0; i < stops.size(); ++i) EXPECT_EQ(stops[i], i == 16) << i;
}

}  // namespace
}  // namespace tarvic::term

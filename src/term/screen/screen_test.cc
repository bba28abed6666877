// Tests of rows, the grid operations, change stamps and the scrollback store.
#include "term/screen/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::term {
namespace {

// The row's texts, one character per cell ("" of a continuation cell shows as '_').
std::string row_text(const Screen& screen, std::uint16_t row) {
    std::string out;
    for (std::uint16_t c = 0; c < screen.cols(); ++c) {
        std::string text = screen.cell(row, c).text;
        out += text.empty() ? "_" : text;
    }
    return out;
}

std::string line_text(const Line& line) {
    std::string out;
    // A continuation cell adds nothing, so a row with a wide character gives fewer texts than it
    // has cells.
    for (std::size_t c = 0; c < line.size(); ++c) out += line.text(c);
    return out;
}

std::string line_text(const PackedLine& line) { return line_text(line.unpack()); }

// Cells to the right of the text keep what they held.
void write(Screen& screen, std::uint16_t row, std::string_view text) {
    screen.put_ascii(row, 0, text, Attrs{});
}

void put_wide(Screen& screen, std::uint16_t row, std::uint16_t col, const Attrs& attrs = {}) {
    screen.put_cell(row, col, "\xe5\xad\x97", attrs, 2);  // 字
    // put_cell fills one cell, so the continuation half is written separately to make a proper
    // pair.
    screen.put_cell(row, col + 1, "", attrs, 0);
}

TEST(Line, ClusterStorageKeepsTextsAndFreesSlots) {
    Line line(4, Attrs{});
    line.set(0, "e\xcc\x81", Attrs{}, 1);
    line.set(1, "a", Attrs{}, 1);
    line.set(2, "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", Attrs{}, 2);
    line.set(3, "", Attrs{}, 0);
    EXPECT_EQ(line.text(0), "e\xcc\x81");
    EXPECT_EQ(line.text(2), "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd");
    // Drops the cell with the first cluster and shifts the others left, so the emoji cluster moves
    // from cell 2 to cell 1.
    line.delete_cells(0, 1, Attrs{}, 5);
    EXPECT_EQ(line_text(line), "a\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd ");
    EXPECT_EQ(line.width(1), 2);
    // A new cluster stored after that removal must not disturb the text of the one that moved.
    line.set(0, "x\xcc\x81", Attrs{}, 1);
    EXPECT_EQ(line.text(1), "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd");
    EXPECT_EQ(line.text(0), "x\xcc\x81");
}

TEST(Screen, NarrowOverAWideHalfBlanksTheOtherHalf) {
    Screen screen(6, 1);
    put_wide(screen, 0, 1);
    put_wide(screen, 0, 3);
    Attrs red;
    red.bg = Color::indexed(1);
    // Cell 1 has width 2, so it becomes a red blank before its right half is overwritten.
    screen.scrub_wide_partners(0, 2, 1, red);  // over the right half of the first
    screen.put_cell(0, 2, "a", Attrs{}, 1);
    // Here the match is on the right: cell 4 is the continuation of cell 3 and becomes the red
    // blank.
    screen.scrub_wide_partners(0, 3, 1, red);  // over the left half of the second
    screen.put_cell(0, 3, "b", Attrs{}, 1);
    EXPECT_EQ(row_text(screen, 0), "  ab  ");
    EXPECT_EQ(screen.cell(0, 1).attrs, red);
    EXPECT_EQ(screen.cell(0, 4), (Cell{" ", red, 1}));
}

TEST(Screen, DeletingOrInsertingInsideAWideCharacterLeavesNoHalf) {
    Attrs blank;
    blank.bg = Color::rgb(1, 2, 3);
    Screen screen(6, 2);
    write(screen, 0, "ab");
    put_wide(screen, 0, 2);
    write(screen, 1, "ab");
    put_wide(screen, 1, 2);
    // The continuation cell left without its partner must turn into a blank with the given
    // attributes.
    screen.delete_cells(0, 2, 1, blank);  // removes the left half
    EXPECT_EQ(row_text(screen, 0), "ab    ");
    EXPECT_EQ(screen.cell(0, 2).attrs, blank);
    // Column 3 lies between the halves in cells 2 and 3, so both must end up as blanks of width 1.
    screen.insert_cells(1, 3, 1, blank);  // splits the pair
    EXPECT_EQ(row_text(screen, 1), "ab    ");
    EXPECT_EQ(screen.cell(1, 2).width, 1);
}

TEST(Screen, EraseToTheEndClearsWrappedDeleteAndInsertKeepIt) {
    Screen screen(5, 1);
    screen.line(0).set_wrapped(true);
    screen.delete_cells(0, 1, 1, Attrs{});
    screen.insert_cells(0, 1, 1, Attrs{});
    EXPECT_TRUE(screen.active()[0].wrapped());
    // Cells 1 and 2 of 5 are erased; the row's end is not reached, so the wrap flag stays.
    screen.erase_cells(0, 1, 2, Attrs{});
    EXPECT_TRUE(screen.active()[0].wrapped());
    // 3 + 9 passes the 5 columns, so the erase reaches the end and clears the flag.
    screen.erase_cells(0, 3, 9, Attrs{});
    EXPECT_FALSE(screen.active()[0].wrapped());
}

TEST(Screen, EraseRangeAtOrBeyondTheEndDoesNotStamp) {
    Line line(5, Attrs{});
    // Starting at the line's size, or with start equal to end, covers no cell, so the stamp stays
    // 0.
    line.erase_range(5, 9, Attrs{}, 7);
    line.erase_range(3, 3, Attrs{}, 7);
    EXPECT_EQ(line.changed_at(), 0u);
    // The range is cut to cell 4, which is enough to take stamp 7.
    line.erase_range(4, 9, Attrs{}, 7);
    EXPECT_EQ(line.changed_at(), 7u);
}

Screen numbered(std::uint16_t rows) {
    Screen screen(3, rows);
    // The remainder keeps each row to one digit, so column0 gives one character per row.
    for (std::uint16_t r = 0; r < rows; ++r) write(screen, r, std::to_string(r % 10));
    return screen;
}

std::string column0(const Screen& screen) {
    std::string out;
    for (std::uint16_t r = 0; r < screen.rows(); ++r) out += screen.cell(r, 0).text;
    return out;
}

TEST(Screen, LineOperationsInsideAndOutsideTheRegion) {
    Screen dl = numbered(10);
    // Two rows leave from the top of a full-height region, yet total_pushed stays 0: deleting
    // differs from scrolling.
    dl.delete_lines(0, 2, Attrs{});
    EXPECT_EQ(column0(dl), "23456789  ");
    EXPECT_EQ(dl.scrollback().total_pushed(), 0u);

    Screen il = numbered(10);
    il.set_scroll_region(2, 5);
    // 50 is cut to the 3 rows from row 3 to the region's bottom, so rows 6 to 9 stay.
    il.insert_lines(3, 50, Attrs{});
    EXPECT_EQ(column0(il), "012   6789");

    Screen outside = numbered(10);
    outside.set_scroll_region(2, 5);
    // Rows 1 and 6 are just outside region 2 to 5, so neither call may raise the counter.
    std::uint64_t before = outside.generation();
    outside.delete_lines(1, 1, Attrs{});
    outside.insert_lines(6, 1, Attrs{});
    EXPECT_EQ(column0(outside), "0123456789");
    EXPECT_EQ(outside.generation(), before);
}

TEST(Screen, ScrollingFeedsTheScrollbackOnlyForTheFullPrimaryRegion) {
    Screen full = numbered(4);
    full.scroll_up_n(1, Attrs{});
    EXPECT_EQ(column0(full), "123 ");
    ASSERT_EQ(full.scrollback().size(), 1u);
    EXPECT_EQ(line_text(*full.scrollback().find(0)), "0  ");

    Screen region = numbered(4);
    // The region starts at row 0 but ends above the last row, which is enough to keep its rows out
    // of the history.
    region.set_scroll_region(0, 2);
    region.scroll_up_n(1, Attrs{});
    EXPECT_EQ(column0(region), "12 3");
    EXPECT_EQ(region.scrollback().size(), 0u);

    Screen alt(3, 2);
    alt.enter_alt_screen();
    alt.scroll_up_n(1, Attrs{});
    EXPECT_EQ(alt.scrollback().size(), 0u);

    Screen many = numbered(4);
    many.set_scroll_region(1, 2);
    // 9 is cut to the region's 2 rows; both go blank and rows 0 and 3 hold still.
    many.scroll_down_n(9, Attrs{});
    EXPECT_EQ(column0(many), "0  3");
}

TEST(Screen, ScrollStampsTheRegionAndKeepsTheOldStampOfPushedRows) {
    Screen screen = numbered(3);
    // Taken before the scroll: the pushed copy must keep it, while the rows still on the screen
    // get the new generation.
    std::uint64_t row0_stamp = screen.active()[0].changed_at();
    screen.scroll_up_n(1, Attrs{});
    EXPECT_EQ(screen.scrollback().find(0)->changed_at(), row0_stamp);
    for (const Line& line : screen.active()) EXPECT_EQ(line.changed_at(), screen.generation());
}

TEST(Screen, AlternateScreenEntersOnceAndIsFreshEachTime) {
    Screen screen(3, 2);
    write(screen, 0, "p");
    screen.enter_alt_screen();
    write(screen, 0, "a");
    // The second entry must not replace the grid, so "a" is still there; only leaving frees it.
    screen.enter_alt_screen();
    EXPECT_EQ(screen.cell(0, 0).text, "a");
    screen.leave_alt_screen();
    EXPECT_EQ(screen.cell(0, 0).text, "p");
    EXPECT_FALSE(screen.alternate().has_value());
    // Entering after leaving allocates again, so the earlier "a" is gone.
    screen.enter_alt_screen();
    EXPECT_EQ(screen.cell(0, 0).text, " ");
}

TEST(Screen, ResetOnTheAlternateScreenKeepsItShownAndStampsEveryRow) {
    Screen screen = numbered(3);
    screen.scroll_up_n(1, Attrs{});
    screen.enter_alt_screen();
    write(screen, 1, "x");
    // Narrows the region so that the reset must widen it again, to bottom row 2 of 3.
    screen.set_scroll_region(1, 1);
    screen.reset();
    EXPECT_TRUE(screen.alt_active());
    EXPECT_EQ(row_text(screen, 1), "   ");
    EXPECT_EQ(screen.scroll_bottom(), 2);
    EXPECT_EQ(screen.scrollback().size(), 0u);
    // The history is emptied but its numbering is not: the one line pushed earlier still counts.
    EXPECT_EQ(screen.scrollback().total_pushed(), 1u);
    for (const Line& line : *screen.alternate()) EXPECT_EQ(line.changed_at(), screen.generation());
    for (const Line& line : screen.primary()) EXPECT_EQ(line.changed_at(), screen.generation());
}

TEST(Screen, CellOutsideIsADefaultCell) {
    Screen screen(2, 2);
    EXPECT_EQ(screen.cell(5, 0), Cell{});
    EXPECT_EQ(screen.cell(0, 9), Cell{});
    // Has no expectation of its own; the write outside must simply be ignored.
    screen.put_cell(9, 9, "x", Attrs{}, 1);
}

TEST(Scrollback, KeepsTenThousandLinesWithStableIndices) {
    Scrollback history;
    // This makes 10,001 pushes, so the last one, with index 10,000, drops index 0.
    for (int i = 0; i <= 10'000; ++i) EXPECT_EQ(history.push(Line(1, Attrs{})), std::uint64_t(i));
    EXPECT_EQ(history.first_index(), 1u);
    EXPECT_EQ(history.total_pushed(), 10'001u);
    EXPECT_EQ(history.find(0), nullptr);
    EXPECT_NE(history.find(1), nullptr);
    history.clear();
    EXPECT_EQ(history.find(10'000), nullptr);
    // The index follows on from before the clear, so old indices are not given to new lines.
    EXPECT_EQ(history.push(Line(1, Attrs{})), 10'001u);
    EXPECT_EQ(history.first_index(), 10'001u);
}

TEST(Scrollback, AFullHistoryKeepsTheNewestLinesInOrder) {
    auto line = [](int n) {
        Line out(1, Attrs{});
        out.set(0, std::to_string(n), Attrs{}, 1);
        return out;
    };
    auto kept = [](const Scrollback& history) {
        std::string out;
        for (const PackedLine& l : history.lines()) out += l.unpack().text(0);
        return out;
    };
    Scrollback history(3);
    for (int i = 0; i < 8; ++i) history.push(line(i));
    // Eight pushes into three slots leave 6, 7, 5 with the oldest in slot 2, so reading must wrap
    // to give 567.
    EXPECT_EQ(kept(history), "567");
    EXPECT_EQ(history.lines()[0].unpack().text(0), "5");
    EXPECT_EQ(history.find(4), nullptr);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(history.find(i)->unpack().text(0), std::to_string(i));
    history.clear();
    // Works because clear() also sets the ring's start back to 0; left at 2, it would point past
    // the single line.
    history.push(line(8));
    EXPECT_EQ(kept(history), "8");
    EXPECT_EQ(history.find(8)->unpack().text(0), "8");

    // With a limit of 0 a push still hands out an index but keeps no line.
    Scrollback none(0);
    EXPECT_EQ(none.push(line(1)), 0u);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.find(0), nullptr);
}

}  // namespace
}  // namespace tarvic::term

// History rows packed and unpacked keep every cell, and read the same as the row they came from.
#include "term/screen/packed_line.h"

#include <gtest/gtest.h>

#include "term/terminal.h"

namespace tarvic::term {
namespace {

void expect_same_cells(const Line& a, const Line& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t c = 0; c < a.size(); ++c) EXPECT_EQ(a.cell(c), b.cell(c)) << c;
    EXPECT_EQ(a.wrapped(), b.wrapped());
    EXPECT_EQ(a.changed_at(), b.changed_at());
}

// Rows worth packing: plain text, attributes, wide characters, clusters, links, coloured and
// default blanks at the end.
const char* const PACKED_ROWS[] = {
    "plain text",
    "\x1b[1;31mred\x1b[m and \x1b[38;2;1;2;3;48;5;200;4:3mrgb\x1b[m",
    "\xe5\xad\x97\xe5\xad\x97 wide \xf0\x9f\x99\x82!",
    "e\xcc\x81 cluster \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 family",
    "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\ after",
    "text\x1b[44m   \x1b[m",
    "",
    "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEF",  // wraps at 40 columns
    // Code points at each end of every UTF-8 length, after ASCII and before it.
    "~\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"
    "z",
    // Wide and narrow mixed from the first cell on, a wide one in the last two columns.
    "\xe5\xad\x97"
    "a\xf0\x9f\x99\x82\xc3\xa9\xe5\xad\x97\xe5\xad\x97"
    "b\xea\xb5\xad\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97"
    "\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97"
    "d\xe5\xad\x97\xe5\xad\x97\xe5\xad\x97",
};

TEST(PackedLine, UnpacksToTheSameCells) {
    for (const char* input : PACKED_ROWS) {
        Terminal t(40, 3);
        t.feed(input);
        const Line& row = t.state().screen().active()[0];
        expect_same_cells(PackedLine(row).unpack(), row);
    }
}

TEST(PackedLine, HistoryRowsReadLikeScreenRows) {
    for (const char* input : PACKED_ROWS) {
        Terminal t(40, 3);
        t.feed(input);
        RowDelta on_screen = t.snapshot().row_deltas[0];
        t.feed("\x1b[3;1H\n\n\n");  // three lines up: row 0 is history line 0
        ASSERT_EQ(t.state().screen().scrollback().total_pushed(), 3u);
        ScrollbackRange range = t.get_scrollback_range(0, 1);
        EXPECT_EQ(range.rows[0], on_screen) << input;
    }
}

}  // namespace
}  // namespace tarvic::term

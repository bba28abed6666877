// The grid's rows stay in order however the whole-screen scrolling has turned the ring before
// another operation rearranges or resizes them.
#include "term/screen/grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "term/test_terminal.h"

namespace tarvic::term {
namespace {

// Feeds five lines to a terminal of 4 columns and 3 rows, so the screen has scrolled twice before
// each operation runs. Every case gets a fresh terminal, then the visible text and the two oldest
// history rows are compared with what an unturned grid would give.
TEST(GridRing, OperationsAfterWholeScreenScrolls) {
    struct Case {
        const char* name;
        std::function<void(TestTerminal&)> op;
        const char* screen;
    };
    // Rows are joined by "|" and blank rows at the bottom do not show: deleting the top line of 3,
    // 4, 5 gives "4|5".
    const Case cases[] = {
        {"nothing", [](TestTerminal&) {}, "3|4|5"},
        {"insert line", [](TestTerminal& t) { t.feed("\x1b[2;1H\x1b[L"); }, "3||4"},
        {"delete line", [](TestTerminal& t) { t.feed("\x1b[1;1H\x1b[M"); }, "4|5"},
        {"region scroll", [](TestTerminal& t) { t.feed("\x1b[2;3r\x1b[3;1H\n"); }, "3|5"},
        {"scroll down", [](TestTerminal& t) { t.feed("\x1b[T"); }, "|3|4"},
        {"more lines", [](TestTerminal& t) { t.feed("\r\n6\r\n7"); }, "5|6|7"},
        {"fewer rows", [](TestTerminal& t) { t.state.resize(4, 2); }, "4|5"},
        {"more rows", [](TestTerminal& t) { t.state.resize(4, 4); }, "3|4|5"},
        {"narrower", [](TestTerminal& t) { t.state.resize(2, 3); }, "3|4|5"},
        {"alternate screen", [](TestTerminal& t) { t.feed("\x1b[?1049hX\x1b[?1049l"); }, "3|4|5"},
    };
    for (const Case& c : cases) {
        TestTerminal t(4, 3);
        t.feed("1\r\n2\r\n3\r\n4\r\n5");
        c.op(t);
        EXPECT_EQ(t.screen_text(), c.screen) << c.name;
        const Scrollback& history = t.state.screen().scrollback();
        // A lower bound, since some operations push further rows into the history: "more lines"
        // sends 3 and 4 after 1 and 2. It must hold before the rows are indexed.
        ASSERT_GE(history.size(), 2u) << c.name;
        EXPECT_EQ(history.lines()[0].unpack().text(0), "1") << c.name;
        EXPECT_EQ(history.lines()[1].unpack().text(0), "2") << c.name;
    }
}

}  // namespace
}  // namespace tarvic::term

// SGR sequences → pen, through the parser as a program sends them.
#include "term/state/sgr.h"

#include <gtest/gtest.h>

#include "term/test_terminal.h"

namespace tarvic::term {
namespace {

// Checks SGR by feeding raw bytes to a whole terminal and comparing the pen that results, so
// parameter parsing is covered along with the colour and flag logic. A new terminal per call
// starts from the default pen, which keeps table rows independent; a row that needs earlier state
// sends it in the same input. The last tests leave the pen and exercise the `modes` functions,
// through a terminal and directly.
Attrs pen_after(std::string_view input) {
    TestTerminal t(10, 2);
    t.feed(input);
    return t.state.pen();
}

Attrs with_fg(Color c) {
    Attrs a;
    a.fg = c;
    return a;
}

struct Case {
    const char* input;
    Attrs pen;
};

// A captureless lambda converts to this function pointer, so a row names only the fields it
// expects to differ from the default pen.
Attrs make(void (*f)(Attrs&)) {
    Attrs a;
    f(a);
    return a;
}

TEST(Sgr, Table) {
    // Missing colour values count as 0 and values over 255 are held at 255: in `38;2;300;1` the 1
    // is green, not bold, and blue is 0. In `38;2;1;2;3;1` the colour has its three values, so the
    // last 1 is bold. With colons and four values after the 2, the first is skipped:
    // `38:2:9:10:20:30` drops the 9.
    const Case cases[] = {
        {"\x1b[1m\x1b[m", Attrs{}},
        {"\x1b[1m\x1b[0m", Attrs{}},
        {"\x1b[3m\x1b[;1m", make([](Attrs& a) { a.flags = attr_flag::BOLD; })},
        {"\x1b[1;2m\x1b[22m", Attrs{}},
        {"\x1b[1;2;3;5;7;8;9m", make([](Attrs& a) {
             // Bold and dim share the reset code 22, which the next row leaves out, so those two
             // flags stay.
             a.flags = attr_flag::BOLD | attr_flag::DIM | attr_flag::ITALIC | attr_flag::BLINK |
                       attr_flag::INVERSE | attr_flag::HIDDEN | attr_flag::STRIKETHROUGH;
         })},
        {"\x1b[1;2;3;5;7;8;9m\x1b[23;25;27;28;29m",
         make([](Attrs& a) { a.flags = attr_flag::BOLD | attr_flag::DIM; })},
        {"\x1b[6m", make([](Attrs& a) { a.flags = attr_flag::BLINK; })},
        {"\x1b[4:3m", make([](Attrs& a) { a.underline = UnderlineStyle::Curly; })},
        {"\x1b[4:3m\x1b[4:9m", make([](Attrs& a) { a.underline = UnderlineStyle::Curly; })},
        {"\x1b[4:m", make([](Attrs& a) { a.underline = UnderlineStyle::Single; })},
        {"\x1b[4m", make([](Attrs& a) { a.underline = UnderlineStyle::Single; })},
        {"\x1b[4:5m", make([](Attrs& a) { a.underline = UnderlineStyle::Dashed; })},
        {"\x1b[21m", make([](Attrs& a) { a.underline = UnderlineStyle::Double; })},
        {"\x1b[4m\x1b[24m", Attrs{}},
        {"\x1b[4m\x1b[4:0m", Attrs{}},
        {"\x1b[38;5;300m", with_fg(Color::indexed(255))},
        {"\x1b[38;5;196m", with_fg(Color::indexed(196))},
        {"\x1b[91m", with_fg(Color::indexed(9))},
        {"\x1b[104m", make([](Attrs& a) { a.bg = Color::indexed(12); })},
        {"\x1b[33;43m\x1b[39;49m", Attrs{}},
        {"\x1b[38;2;10;20;30m", with_fg(Color::rgb(10, 20, 30))},
        {"\x1b[38:2::10:20:30m", with_fg(Color::rgb(10, 20, 30))},
        {"\x1b[38:2:10:20:30m", with_fg(Color::rgb(10, 20, 30))},
        {"\x1b[38:2:9:10:20:30m", with_fg(Color::rgb(10, 20, 30))},
        {"\x1b[38;5m", with_fg(Color::indexed(0))},
        {"\x1b[38;7;1m", make([](Attrs& a) { a.flags = attr_flag::BOLD; })},
        {"\x1b[38;2;300;1m", with_fg(Color::rgb(255, 1, 0))},
        {"\x1b[38;2;1;2m", with_fg(Color::rgb(1, 2, 0))},
        {"\x1b[38;2;1;2;3;1m",
         make([](Attrs& a) { a.fg = Color::rgb(1, 2, 3), a.flags = attr_flag::BOLD; })},
        {"\x1b[38:5:20;1m",
         make([](Attrs& a) { a.fg = Color::indexed(20), a.flags = attr_flag::BOLD; })},
        {"\x1b[38:7:1m", Attrs{}},
        {"\x1b[38m\x1b[38;m", Attrs{}},
        {"\x1b[48;5;17m", make([](Attrs& a) { a.bg = Color::indexed(17); })},
        {"\x1b[58:2:1:2:3m", make([](Attrs& a) { a.underline_color = Color::rgb(1, 2, 3); })},
        {"\x1b[58;5;3m\x1b[59m", Attrs{}},
        {"\x1b[53m", Attrs{}},
        {"\x1b[1:5m", make([](Attrs& a) { a.flags = attr_flag::BOLD; })},
    };
    // Skipping the first byte, ESC, keeps the failure message printable.
    for (const Case& c : cases) EXPECT_EQ(pen_after(c.input), c.pen) << c.input + 1;
}

TEST(Attrs, DefaultsAndEquality) {
    Attrs a;
    EXPECT_TRUE(a.fg.is_default() && a.bg.is_default() && a.underline_color.is_default());
    EXPECT_EQ(a.flags, 0);
    EXPECT_EQ(a.underline, UnderlineStyle::None);
    Attrs b;
    b.hyperlink = 1;
    EXPECT_NE(a, b);
    // Palette entry 0 chosen by a program must stay distinct from no colour chosen.
    EXPECT_NE(Color::indexed(0), Color());
}

TEST(Modes, UnknownModesChangeNothing) {
    TestTerminal t(10, 2);
    Modes before = t.state.modes;
    t.feed("\x1b[?9h\x1b[?1001h\x1b[?h\x1b[99h");
    EXPECT_EQ(t.state.modes.mouse_button, before.mouse_button);
    // Mode 1015 is known, yet it sets its own flag alone and leaves the other two off.
    t.feed("\x1b[?1015h");
    EXPECT_TRUE(t.state.modes.mouse_urxvt);
    EXPECT_FALSE(t.state.modes.mouse_button || t.state.modes.mouse_sgr);
}

TEST(Modes, EveryStoredModeSetsAndQueries) {
    const std::uint16_t numbers[] = {1,    2,    3,    4,    5,    6,    7,    8,   25,
                                     1000, 1002, 1003, 1004, 1006, 1015, 2004, 2026};
    for (std::uint16_t n : numbers) {
        // A fresh set for each number starts from the defaults, and flipping `before` covers modes
        // that start on as well as those that start off.
        Modes m;
        bool before = modes::modes_get_dec(m, n);
        EXPECT_EQ(modes::query_dec_private(m, false, n), before ? 1 : 2) << n;
        EXPECT_EQ(modes::apply_dec_private(m, n, !before, TimePoint{}).status,
                  modes::Status::Applied);
        EXPECT_EQ(modes::modes_get_dec(m, n), !before) << n;
        EXPECT_EQ(modes::apply_dec_private(m, n, !before, TimePoint{}).status,
                  modes::Status::Unchanged);
    }
    Modes m;
    // 47 is answered from the flag passed in, not from the untouched `m`, while 1048 reports 2
    // (reset) even with that flag true.
    EXPECT_EQ(modes::query_dec_private(m, true, 47), 1);
    EXPECT_EQ(modes::query_dec_private(m, true, 1048), 2);
    EXPECT_FALSE(modes::modes_get_dec(m, 1049));
    EXPECT_EQ(modes::apply_dec_private(m, 9, true, TimePoint{}).status,
              modes::Status::Unrecognised);
}

}  // namespace
}  // namespace tarvic::term

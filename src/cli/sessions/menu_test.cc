// The menu as a value: keys decoded from terminal bytes, filtering, moving, paging and choosing.
#include "cli/sessions/menu.h"

#include <gtest/gtest.h>

namespace tarvic::cli::sessions {
namespace {

using Kind = Key::Kind;

// Key has no equality operator, so the decoding table compares kinds alone; the text of a
// character is checked separately.
std::vector<Kind> kinds(const std::vector<Key>& keys) {
    std::vector<Kind> out;
    for (const Key& key : keys) out.push_back(key.kind);
    return out;
}

TEST(MenuKeysTest, Decoding) {
    struct Case {
        std::string bytes;
        bool final;
        std::vector<Kind> keys;
        std::string left;
    };
    // Each row gives the input, the `final` flag, the kinds expected and the bytes that must stay
    // pending. The two lone ESC rows differ only in `final`: held back without it, the Escape key
    // with it.
    const Case cases[] = {
        {"\x1b[A\x1b[B\x1bOA", false, {Kind::Up, Kind::Down, Kind::Up}, ""},
        {"\r\n\x7f\x08\x03",
         false,
         {Kind::Enter, Kind::Enter, Kind::Backspace, Kind::Backspace, Kind::Interrupt},
         ""},
        {"\x1b", false, {}, "\x1b"},
        {"\x1b", true, {Kind::Escape}, ""},
        {"a\x1b[", false, {Kind::Char}, "\x1b["},
        {"\x1b[1;5C", false, {Kind::Other}, ""},
        {"\xc3", false, {}, "\xc3"},
        {"\xc3\xa9z", false, {Kind::Char, Kind::Char}, ""},
        {"\x1bx", false, {Kind::Escape, Kind::Char}, ""},
    };
    for (const Case& c : cases) {
        // Works on a copy, because decode_keys() rewrites its argument and the cases are const.
        std::string pending = c.bytes;
        EXPECT_EQ(kinds(decode_keys(pending, c.final)), c.keys) << c.bytes;
        EXPECT_EQ(pending, c.left);
    }
    std::string pending = "\xc3\xa9";
    EXPECT_EQ(decode_keys(pending, false)[0].text, "\xc3\xa9");
}

Key typed(std::string text) { return {Kind::Char, std::move(text)}; }
Key key(Kind kind) { return {kind, {}}; }

TEST(MenuTest, FilterIgnoresCaseAndKeepsOrder) {
    Menu menu("Pick:", "help", {"Alpha one", "beta", "ALPHA two", "\u00c9t\u00e9"}, 7);
    // Sent one key at a time, so the list is filtered again after each; the prompt shows the
    // filter as typed, while matching ignores its case.
    for (const char* c : {"a", "L", "p"}) menu.handle(typed(c));
    EXPECT_EQ(menu.lines(),
              (std::vector<std::string>{"? Pick: aLp", "> Alpha one", "  ALPHA two", "[help]"}));
    menu.handle(key(Kind::Down));
    EXPECT_EQ(menu.handle(key(Kind::Enter)), Menu::Outcome::Chosen);
    // The second visible row is the third option given: chosen() reports the index in the full
    // list, not the row.
    EXPECT_EQ(menu.chosen(), 2u);

    Menu accented("Pick:", "help", {"beta", "\u00c9t\u00e9"}, 7);
    // Matches only if lower-casing reaches beyond ASCII.
    accented.handle(typed("\u00e9"));
    EXPECT_EQ(accented.lines()[1], "> \u00c9t\u00e9");
    // Must remove both bytes of the character; a byte left behind would show up in the prompt line
    // expected below.
    accented.handle(key(Kind::Backspace));
    accented.handle(typed("zz"));
    EXPECT_EQ(accented.lines(), (std::vector<std::string>{"? Pick: zz", "  No matches", "[help]"}));
    // Enter with nothing visible keeps the menu open and chooses nothing.
    EXPECT_EQ(accented.handle(key(Kind::Enter)), Menu::Outcome::Continue);
    EXPECT_EQ(accented.handle(key(Kind::Escape)), Menu::Outcome::Cancelled);
    EXPECT_EQ(accented.chosen(), std::nullopt);
}

TEST(MenuTest, MovingWrapsAndPagesFollowTheCursor) {
    std::vector<std::string> options;
    for (int i = 0; i < 10; ++i) options.push_back("row " + std::to_string(i));
    Menu menu("Pick:", "help", options, 3);
    EXPECT_EQ(menu.lines()[1], "> row 0");
    menu.handle(key(Kind::Up));  // wraps to the last row
    EXPECT_EQ(menu.lines(),
              (std::vector<std::string>{"? Pick: ", "  row 7", "  row 8", "> row 9", "[help]"}));
    menu.handle(key(Kind::Down));  // and back to the first
    // Four steps from row 0 put the cursor at 4, and with a page of 3 the top follows to 4 + 1 - 3
    // = 2.
    for (int i = 0; i < 4; ++i) menu.handle(key(Kind::Down));
    EXPECT_EQ(menu.lines(),
              (std::vector<std::string>{"? Pick: ", "  row 2", "  row 3", "> row 4", "[help]"}));
    // Five columns leave room for four characters, the marker and its space included.
    EXPECT_EQ(menu.lines(5)[3], "> ro");
    EXPECT_EQ(menu.handle(key(Kind::Interrupt)), Menu::Outcome::Cancelled);
}

}  // namespace
}  // namespace tarvic::cli::sessions

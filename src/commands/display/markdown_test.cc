// The terminal Markdown renderer: wrapping, block layout, inline styles and their escape
// sequences.
#include "commands/display/markdown.h"

#include <gtest/gtest.h>

#include "commands/display/spans.h"
#include "commands/style.h"

namespace tarvic::commands::display {
namespace {

// Checks the renderer by comparing whole outputs, so line breaks, trailing blanks and escape
// sequences all count. Styling is a switch outside the fixture that keeps its value between tests,
// so it is turned off before each one; a test for escape sequences turns it on itself.
class MarkdownTest : public ::testing::Test {
  protected:
    void SetUp() override { style::set_enabled(false); }
};

// "The quick brown fox" takes 19 of 20 columns, so "jumps" moves down; the source's own line end
// after "over" counts as a blank.
TEST_F(MarkdownTest, WrapsParagraphsAtBlanksAndSeparatesBlocks) {
    EXPECT_EQ(markdown::render("The quick brown fox jumps over\nthe lazy dog.\n\nSecond.", 20),
              "The quick brown fox\n"
              "jumps over the lazy\n"
              "dog.\n"
              "\n"
              "Second.\n");
}

// The remainder "ij" stays alone, because "ij klm" would need 6 columns.
TEST_F(MarkdownTest, CutsWordsWiderThanTheLine) {
    EXPECT_EQ(markdown::render("abcdefghij klm", 4), "abcd\nefgh\nij\nklm\n");
}

// Three wide characters make 6, the blank and "e" 2, and the combining accent 0. At width 5, "語
// ab" fits exactly with 2 + 1 + 2.
TEST_F(MarkdownTest, CountsWideCharactersAsTwoColumns) {
    EXPECT_EQ(text_width("日本語 e\u0301"), 8u);
    EXPECT_EQ(markdown::render("日本 語 ab", 5), "日本\n語 ab\n");
}

TEST_F(MarkdownTest, EmptyDocument) {
    EXPECT_EQ(markdown::render("", 50), "");
    EXPECT_EQ(markdown::render("  \n\n", 50), "");
}

TEST_F(MarkdownTest, HeadingsListsQuotesCodeAndRules) {
    const std::string markdown =
        "# Title\n"
        "\n"
        "- one\n"
        "- two wraps here\n"
        "  - nested\n"
        "\n"
        "3. three\n"
        "4. four\n"
        "\n"
        "- [ ] open\n"
        "- [x] done\n"
        "\n"
        "> quoted text\n"
        ">\n"
        "> more\n"
        "\n"
        "```sh\n"
        "make all   # not wrapped at all\n"
        "\n"
        "done\n"
        "```\n"
        "\n"
        "---\n";
    // Prefixes count towards the 12 columns: "quoted text" needs 11 but only 10 remain beside the
    // bar. The code line is longer and stays whole.
    EXPECT_EQ(markdown::render(markdown, 12),
              "Title\n"
              "\n"
              "\u2022 one\n"
              "\u2022 two wraps\n"
              "  here\n"
              "  \u2022 nested\n"
              "\n"
              "3. three\n"
              "4. four\n"
              "\n"
              "\u2022 [ ] open\n"
              "\u2022 [x] done\n"
              "\n"
              "\u2502 quoted\n"
              "\u2502 text\n"
              "\u2502\n"
              "\u2502 more\n"
              "\n"
              "    make all   # not wrapped at all\n"
              "\n"
              "    done\n"
              "\n"
              "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\n");
}

// The parenthesis after the number is kept as well.
TEST_F(MarkdownTest, LooseListsKeepEmptyLinesBetweenItems) {
    EXPECT_EQ(markdown::render("1) a\n\n2) b\n", 20), "1) a\n\n2) b\n");
}

TEST_F(MarkdownTest, LinksShowTheirAddressUnlessItIsTheText) {
    EXPECT_EQ(markdown::render("See [docs](https://x.io) or https://y.io and ![logo](l.png).", 80),
              "See docs (https://x.io) or https://y.io and [image: logo] (l.png).\n");
}

// The widest cells give the columns 2, 9 and 2; "c" is centred with 4 blanks on each side, besides
// the blanks of the bars.
TEST_F(MarkdownTest, Tables) {
    EXPECT_EQ(
        markdown::render("| a | long head | n |\n|:--|:-:|--:|\n| xx | c | 7 |\n| y |  | 12 |", 50),
        "a  \u2502 long head \u2502  n\n"
        "\u2500\u2500\u2500\u253c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u253c\u2500\u2500\u2500\n"
        "xx \u2502     c     \u2502  7\n"
        "y  \u2502           \u2502 12\n");
}

// Each styled span closes with its own reset, and the link's address is dimmed outside the
// underline.
TEST_F(MarkdownTest, InlineStylesWithStylingOn) {
    style::set_enabled(true);
    EXPECT_EQ(markdown::render("a **b** *c* `d` ~~e~~ [f](u)", 80),
              "a \x1b[1mb\x1b[0m \x1b[3mc\x1b[0m \x1b[33md\x1b[0m \x1b[9me\x1b[0m "
              "\x1b[4;34mf\x1b[0m \x1b[2m(u)\x1b[0m\n");
    // Levels 1 and 3 differ: the first has the heading colour, the other is only bold.
    EXPECT_EQ(markdown::render("# H1\n### H3", 80), "\x1b[1;35mH1\x1b[0m\n\n\x1b[1mH3\x1b[0m\n");
    // A styled word cut by the wrap keeps its style on both lines.
    EXPECT_EQ(markdown::render("**abcdef**", 3), "\x1b[1mabc\x1b[0m\n\x1b[1mdef\x1b[0m\n");
}

}  // namespace
}  // namespace tarvic::commands::display

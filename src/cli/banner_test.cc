// The banner's logo geometry, its sections' padding, the directory line and the whole text.
#include "cli/banner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "commands/style.h"

namespace tarvic::cli::banner {
namespace {

// A newline ends a line here and does not start another, so "a\nb\n" gives two elements and the
// line counts below are counts of newline-ended lines. An empty line in the middle or before the
// last newline still yields an empty element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Replaces each "ESC[38;2;R;G;Bm" + block + "ESC[0m" cell by "#", leaving everything else.
std::string cells_as_hashes(const std::string& line) {
    std::string out;
    // The loop header has no step. A recognised cell moves pos past its reset sequence, and any
    // other byte is copied and moves it by one.
    for (std::size_t pos = 0; pos < line.size();) {
        // The colour sequence ends at the first 'm'. The seven-byte prefix holds no 'm', so once
        // it matches, m is at least pos + 7 and the length taken below cannot wrap: "10;135;177"
        // puts m at pos + 17 and gives 10.
        const std::size_t m = line.find('m', pos);
        if (line.compare(pos, 7, "\x1b[38;2;") == 0 && m != std::string::npos) {
            const std::string rgb = line.substr(pos + 7, m - pos - 7);
            const bool digits = rgb.find_first_not_of("0123456789;") == std::string::npos &&
                                std::count(rgb.begin(), rgb.end(), ';') == 2;
            // Each of the three block glyphs takes three bytes in UTF-8.
            const std::string glyph = line.substr(m + 1, 3);
            const bool block = glyph == "\u2588" || glyph == "\u2593" || glyph == "\u2592";
            // block must be tested before the compare: a full three-byte glyph proves that m + 4
            // is within the line, and compare throws for a start past the end.
            if (digits && block && line.compare(m + 4, 4, "\x1b[0m") == 0) {
                out += '#';
                pos = m + 8;
                continue;
            }
        }
        // Bytes of a malformed cell stay in the result, where they upset the length or the
        // character check of the tests.
        out += line[pos++];
    }
    return out;
}

// 40 is the margin of four plus 36 cells. size() counts bytes, so the coloured cells have to
// shrink to one character before the width can be compared.
TEST(Logo, FifteenLinesOfFortyColumns) {
    const std::vector<std::string> lines = lines_of(logo());
    ASSERT_EQ(lines.size(), 15u);
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(0, 4), "    ");
        EXPECT_EQ(cells_as_hashes(line).size(), 40u) << line;
    }
    EXPECT_EQ(lines.back(), std::string(40, ' '));
    // Row 0 holds one cell, at column 13, coloured even though styling is off.
    commands::style::set_enabled(false);
    // The 17 blanks are the margin of four and columns 0 to 12; with the cell and 22 blanks after
    // it the row is 40 wide.
    EXPECT_EQ(lines_of(logo()).front(),
              std::string(17, ' ') + "\x1b[38;2;10;135;177m\u2593\x1b[0m" + std::string(22, ' '));
}

TEST(Logo, EveryCellIsAColouredBlock) {
    for (const std::string& line : lines_of(logo())) {
        EXPECT_EQ(cells_as_hashes(line).find_first_not_of(" #"), std::string::npos) << line;
    }
}

// The column is as wide as the longest command in bytes, 5 here, plus a gap of 3, while the
// filling counts characters: "ab" gets 3 + 3 blanks and "a …" gets 2 + 3, so both descriptions
// start at the same place.
TEST(Section, PadsCommandsToTheLongestInBytes) {
    commands::style::set_enabled(false);
    const std::array<Entry, 2> entries = {{{"ab", "one"}, {"a \u2026", "two"}}};
    // "a …" is 5 bytes but 3 characters: it gets two blanks more than its look needs.
    EXPECT_EQ(section("T", entries),
              "    T\n"
              "      ab      one\n"
              "      a \u2026     two\n");
}

TEST(DirectoryDisplay, ShortensHomeAsATextPrefix) {
    using O = std::optional<std::string>;
    EXPECT_EQ(directory_display(O("/home/ann/src"), O("/home/ann")), "~/src");
    EXPECT_EQ(directory_display(O("/home/ann"), O("/home/ann")), "~");
    EXPECT_EQ(directory_display(O("/home/anna/x"), O("/home/ann")), "~a/x");
    EXPECT_EQ(directory_display(O("/srv/x"), O("/home/ann")), "/srv/x");
    EXPECT_EQ(directory_display(O("/home/ann"), std::nullopt), "/home/ann");
    // An empty HOME is a prefix of every path, so it has to count as unset.
    EXPECT_EQ(directory_display(O("/home/ann"), O("")), "/home/ann");
    EXPECT_EQ(directory_display(O("/tmp/\xff"), std::nullopt), "/tmp/\uFFFD");
    EXPECT_EQ(directory_display(std::nullopt, O("/home/ann")), "");
}

TEST(BannerText, PlainLinesAfterTheLogo) {
    commands::style::set_enabled(false);
    const std::vector<std::string> lines = lines_of(banner_text("~/work"));
    // 36 is an empty line, the 15 logo lines and another empty line, then the 19 lines compared
    // below from index 17 on.
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[16], "");
    const std::vector<std::string> tail(lines.begin() + 17, lines.end());
    const std::vector<std::string> want = {
        "    t a r v i c  v0.1.0",
        "    ~/work",
        "",
        "    ARTIFACTS",
        "      tarvic artifact get [id]                      Read an artifact",
        "      tarvic artifact update [id] key=value         Update fields or body",
        "      tarvic artifact search [query]                Find artifacts",
        "      tarvic artifact create <type> --title \"\u2026\"     Create a new artifact",
        "",
        "    GIT",
        "      tarvic artifact commit -m \"\u2026\"             Commit with Artifact-Id trailer",
        "      tarvic artifact sync -m \"\u2026\"               Commit + rebase + push",
        "      tarvic artifact pr create --title \"\u2026\"     Open a pull request",
        "",
        "    MORE tarvic comment, template, mcp serve, dev, daemon, sessions",
        "",
        "    [id] is inferred from the current artifact branch or worktree.",
        "    Run tarvic <command> --help for details, or tarvic --help for the full list.",
        "",
    };
    EXPECT_EQ(tail, want);
    EXPECT_EQ(banner_text("x").back(), '\n');
}

TEST(BannerText, StyledWhenEnabled) {
    commands::style::set_enabled(true);
    const std::vector<std::string> lines = lines_of(banner_text("~"));
    EXPECT_EQ(lines[17], "    \x1b[1;36mt a r v i c\x1b[0m  \x1b[2mv0.1.0\x1b[0m");
    EXPECT_EQ(lines[18], "    \x1b[2m~\x1b[0m");
    EXPECT_EQ(lines[20], "    \x1b[1;36mARTIFACTS\x1b[0m");
    // The padding sits outside the escape sequences and matches the plain banner, so styling does
    // not move the descriptions.
    EXPECT_EQ(lines[21],
              "      tarvic artifact get [id]                      \x1b[2mRead an artifact\x1b[0m");
    // The switch outlasts this test, so it is put back for whatever runs next in the same process.
    commands::style::set_enabled(false);
}

}  // namespace
}  // namespace tarvic::cli::banner

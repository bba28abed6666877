// Widths of clusters, grapheme grouping across feeds, and placing text on the screen.
#include "term/unicode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "term/fuzz/feed_input.h"
#include "term/test_terminal.h"

namespace tarvic::term {
namespace {

TEST(Width, Table) {
    const std::pair<const char*, int> cases[] = {
        {"", 0},
        {"a", 1},
        {"\x7f", 1},                              // DEL as text
        {"\xc2\x85", 1},                          // C1 NEL as text
        {"\xcc\x81", 0},                          // combining acute alone
        {"e\xcc\x81", 1},                         // e + combining acute
        {"\xe2\x80\x8d", 0},                      // ZWJ alone
        {"\xe5\xad\x97", 2},                      // CJK
        {"\xef\xbc\xa1", 2},                      // fullwidth A
        {"\xc2\xa1", 1},                          // ambiguous ¡ counts 1
        {"\xf0\x9f\x98\x80", 2},                  // emoji presentation
        {"\xe2\x98\xba", 1},                      // ☺ text default
        {"\xe2\x98\xba\xef\xb8\x8f", 2},          // ☺ + VS16
        {"\xe2\x8c\x9a", 2},                      // ⌚ emoji default
        {"\xe2\x8c\x9a\xef\xb8\x8e", 1},          // ⌚ + VS15
        {"a\xef\xb8\x8f", 1},                     // VS16 after a letter
        {"1\xef\xb8\x8f\xe2\x83\xa3", 2},         // keycap 1
        {"\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 2},  // flag FR
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},  // thumbs up + skin tone
        {"\xf0\x9f\x8f\xbd", 2},                  // skin tone alone
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},
        {"\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xa2\xf3\xa0\x81\xbf", 2},  // tag flag
        {"\xe2\x80\x8b", 0},              // zero width space
        {"\xe1\x84\x80\xe1\x85\xa1", 2},  // Hangul L + V
        {"ab", 2},
        {"\xe5\xad\x97\xe5\xad\x97", 2},  // capped
    };
    for (auto [text, width] : cases) EXPECT_EQ(unicode::width_of(text), width) << text;
}

TEST(Width, StandardWidthsLeaveOutTheEmulatorsOwnRules) {
    const std::pair<char32_t, int> cases[] = {
        {U'a', 1},   {0x5B57, 2},  // CJK
        {0x0301, 0},               // combining acute
        {0x7F, 0},                 // DEL: a column on our screen, none in the tables
        {0x85, 0},                 // C1 NEL likewise
        {0xFE0F, 0},               // VS16 alone
    };
    for (auto [cp, width] : cases)
        EXPECT_EQ(unicode::standard_width(cp), width) << static_cast<std::uint32_t>(cp);
}

std::string cell_text(const TestTerminal& t, std::uint16_t row, std::uint16_t col) {
    return t.state.screen().cell(row, col).text;
}

TEST(Graphemes, CombiningMarkInOneChunkOrTwo) {
    TestTerminal one(10, 2);
    one.feed("e\xcc\x81x");
    EXPECT_EQ(cell_text(one, 0, 0), "e\xcc\x81");
    EXPECT_EQ(one.state.cursor().col, 2);
    TestTerminal two(10, 2);
    two.feed("e").feed("\xcc\x81").feed("x");
    EXPECT_EQ(cell_text(two, 0, 0), "e\xcc\x81");
    EXPECT_EQ(two.state.cursor().col, 2);
}

TEST(Graphemes, ClustersAfterPlainCharacters) {
    // Plain characters break from each other without the full rules; what follows them is still
    // grouped by those rules.
    TestTerminal t(20, 2);
    t.feed(
        "\xe5\xad\x97\xe5\xad\x97\xcc\x81"                                  // 字, 字 + acute
        "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"  // FR, DE
        "\xe1\x84\x80\xea\xb0\x80x");  // Hangul L + syllable, x
    const std::pair<int, const char*> cells[] = {
        {0, "\xe5\xad\x97"},
        {2, "\xe5\xad\x97\xcc\x81"},
        {4, "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"},
        {6, "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"},
        {8, "\xe1\x84\x80\xea\xb0\x80"},
        {10, "x"},
    };
    for (auto [col, text] : cells) EXPECT_EQ(cell_text(t, 0, col), text) << col;
}

TEST(Graphemes, ZeroWidthAtColumnZeroIsDropped) {
    TestTerminal t(10, 2);
    t.feed(
        "\xcc\x81"
        "a");
    EXPECT_EQ(t.text(0), "a");
}

// A mark that arrives once the wide character is placed joins the wide character's own cell, so
// the continuation cell stays empty and an overwrite of either half clears the pair.
TEST(Graphemes, MarkAfterAWideCharacterJoinsItsFirstCell) {
    struct Case {
        const char* placed;  // the wide character, placed by the end of the chunk
        const char* mark;    // a later chunk with the mark
        std::uint16_t col;   // the wide character's column
        const char* cell;    // its cell's text afterwards
    };
    const Case cases[] = {
        {"\xe5\xad\x97", "\xcc\x81", 0, "\xe5\xad\x97\xcc\x81"},
        // a sequence between them flushes the cluster too
        {"\xe5\xad\x97\x1b[m\xcc\x81", "", 0, "\xe5\xad\x97\xcc\x81"},
        {"ab\xe5\xad\x97", "\xe2\x80\x8b", 2, "\xe5\xad\x97\xe2\x80\x8b"},  // zero width space
        {"a\xe5\xad\x97x", "\x1b[1;4H\xcc\x81", 1, "\xe5\xad\x97\xcc\x81"},
    };
    // Each is written with the cursor moved to the first half (column + 1, 1-based) or the second.
    const std::pair<const char*, int> overwrites[] = {
        {"\x1b[{}Gz", 1},
        {"\x1b[{}Gz", 2},
        {"\x1b[{}G\x1b[@", 1},
        {"\x1b[{}G\x1b[P", 2},
        {"\x1b[{}G\xe4\xb8\xad", 2},
        {"\x1b[{}G\x1b[X", 2},
    };
    for (const Case& c : cases) {
        for (auto [overwrite, half] : overwrites) {
            TestTerminal t(10, 2);
            t.feed(c.placed).feed(c.mark);
            EXPECT_EQ(cell_text(t, 0, c.col), c.cell) << c.placed;
            EXPECT_EQ(t.state.screen().cell(0, c.col + 1), (Cell{"", Attrs{}, 0})) << c.placed;
            EXPECT_EQ(fuzz::check_invariants(t.state), "") << c.placed;
            t.feed(fmt::format(fmt::runtime(overwrite), c.col + half));
            EXPECT_EQ(fuzz::check_invariants(t.state), "") << c.placed << " then " << overwrite;
        }
    }
}

TEST(Graphemes, FlagsAndFamiliesTakeTwoCells) {
    TestTerminal t(10, 2);
    t.feed("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9x");
    EXPECT_EQ(cell_text(t, 0, 0), "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7");
    EXPECT_EQ(t.state.screen().cell(0, 1), (Cell{"", Attrs{}, 0}));
    EXPECT_EQ(cell_text(t, 0, 2), "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9");
    EXPECT_EQ(cell_text(t, 0, 4), "x");
}

TEST(Graphemes, InvalidUtf8) {
    TestTerminal t(10, 2);
    t.feed(
        "\xc3\x28"
        "a");
    EXPECT_EQ(t.text(0),
              "\xef\xbf\xbd"
              "a");
    TestTerminal split(10, 2);
    split.feed("\xe2\x82\x1b[m").feed("\xac");
    EXPECT_EQ(split.text(0), "\xe2\x82\xac");
    TestTerminal ascii_after_lead(10, 2);
    ascii_after_lead.feed(
        "\xe2"
        "abc");  // the fast path must also end the sequence
    EXPECT_EQ(ascii_after_lead.text(0),
              "\xef\xbf\xbd"
              "bc");
}

TEST(Graphemes, ClusterIsCappedAt128Bytes) {
    TestTerminal t(10, 2);
    std::string marks;
    for (int i = 0; i < 100; ++i) marks += "\xcc\x81";
    t.feed("e" + marks + "x");
    EXPECT_EQ(cell_text(t, 0, 0).size(), 127u);  // e + 63 two-byte marks
    EXPECT_EQ(cell_text(t, 0, 1), "x");
    // Marks fed after a flush join the cell left of the cursor, up to the same cap.
    t.feed("\x1b[1;3H").feed(marks);
    EXPECT_EQ(cell_text(t, 0, 0).size(), 127u);
    EXPECT_EQ(cell_text(t, 0, 1).size(), 127u);
}

TEST(Print, WrapAndPendingWrap) {
    TestTerminal t(80, 3);
    t.feed(std::string(80, 'a'));
    EXPECT_EQ(t.state.cursor().col, 79);
    EXPECT_TRUE(t.state.cursor().pending_wrap);
    EXPECT_FALSE(t.state.screen().active()[0].wrapped());
    t.feed("b");
    EXPECT_TRUE(t.state.screen().active()[0].wrapped());
    EXPECT_EQ(t.text(1), "b");
    EXPECT_EQ(t.state.cursor().col, 1);
}

TEST(Print, AutowrapOffOverwritesTheLastColumn) {
    TestTerminal t(5, 2);
    t.feed("\x1b[?7labcdefgh");
    EXPECT_EQ(t.screen_text(), "abcdh");
    EXPECT_EQ(t.state.cursor().col, 4);
    t.feed("\xe5\xad\x97");  // a wide cluster at the last column is dropped
    EXPECT_EQ(t.screen_text(), "abcdh");
}

TEST(Print, WideAtTheLastColumnWraps) {
    TestTerminal t(80, 2);
    t.feed(std::string(79, 'a') + "\xe5\xad\x97");
    EXPECT_EQ(t.row(0), std::string(79, 'a') + " ");
    EXPECT_TRUE(t.state.screen().active()[0].wrapped());
    EXPECT_EQ(cell_text(t, 1, 0), "\xe5\xad\x97");
    EXPECT_EQ(t.state.cursor().col, 2);
    EXPECT_EQ(t.state.cursor().row, 1);
    // On the bottom row the region scrolls, and the row with the space is the wrapped one.
    t.feed(std::string("\r").append(79, 'b').append("\xe5\xad\x97"));
    EXPECT_EQ(t.row(0), std::string(79, 'b') + " ");
    EXPECT_TRUE(t.state.screen().active()[0].wrapped());
    EXPECT_EQ(t.state.cursor().row, 1);
}

TEST(Print, WideWrappingFromTheLastColumnBlanksTheCharacterThere) {
    TestTerminal t(13, 3);
    // A wide character in the last two columns, then two more from the last column.
    t.feed("\x1b[12G\xe4\xb8\xad\x1b[13G\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(cell_text(t, 0, 11), " ");
    EXPECT_EQ(cell_text(t, 0, 12), " ");
    EXPECT_TRUE(t.state.screen().active()[0].wrapped());
    EXPECT_EQ(cell_text(t, 1, 0), "\xe4\xb8\xad");
    EXPECT_EQ(cell_text(t, 1, 2), "\xe6\x96\x87");
    EXPECT_EQ(t.state.cursor().col, 4);
}

TEST(Print, WideEndingInTheLastColumnSetsPendingWrap) {
    TestTerminal t(80, 2);
    t.feed(std::string(78, 'a') + "\xe5\xad\x97");
    EXPECT_EQ(t.state.cursor().col, 78);
    EXPECT_TRUE(t.state.cursor().pending_wrap);
}

TEST(Print, InsertModeShiftsByTheClusterWidth) {
    TestTerminal t(8, 1);
    t.feed("abcdef\x1b[3G\x1b[4h\xe5\xad\x97X");
    EXPECT_EQ(t.row(0),
              "ab\xe5\xad\x97X"
              "cde");
}

TEST(Print, NarrowScreensKeepTheCursorOnScreen) {
    TestTerminal one(1, 2);
    one.feed(
        "\xe5\xad\x97"
        "a");
    EXPECT_EQ(one.screen_text(), "a");
    TestTerminal two(2, 3);
    two.feed("x\xe5\xad\x97");
    EXPECT_EQ(two.screen_text(), "x|\xe5\xad\x97");
    EXPECT_EQ(two.state.cursor().col, 0);
    EXPECT_EQ(two.state.cursor().row, 1);
    two.feed("y");
    EXPECT_EQ(two.screen_text(), "x|\xe5\xad\x97|y");
}

// Feeds every text run byte by byte, so the fast paths can be compared with the plain one.
struct ByteByByte {
    State& state;
    void print(std::uint8_t b) { state.print(b); }
    void print_ascii(std::string_view run) {
        for (char c : run) state.print(static_cast<std::uint8_t>(c));
    }
    void print_utf8(std::string_view run) { print_ascii(run); }
    void execute(std::uint8_t b) { state.execute(b); }
    void esc_dispatch(const Intermediates& i, std::uint8_t f) { state.esc_dispatch(i, f); }
    void csi_dispatch(const CsiParams& p, const Intermediates& i, std::uint8_t f) {
        state.csi_dispatch(p, i, f);
    }
    void osc_dispatch(std::string_view payload) { state.osc_dispatch(payload); }
};

// Feeds `input` to a terminal and byte by byte to a state of its own, and checks that both
// leave the same screen and cursor.
void expect_same_as_byte_by_byte(const std::string& input, const std::string& what) {
    TestTerminal fast(13, 5);
    fast.feed(input);
    Parser parser;
    State plain(13, 5);
    ByteByByte slow{plain};
    parser.advance(input, slow);
    plain.flush_cluster();
    ASSERT_EQ(fast.state.cursor(), plain.cursor()) << what;
    for (std::uint16_t r = 0; r < 5; ++r) {
        EXPECT_EQ(fast.state.screen().active()[r].wrapped(), plain.screen().active()[r].wrapped());
        for (std::uint16_t c = 0; c < 13; ++c) {
            ASSERT_EQ(fast.state.screen().cell(r, c), plain.screen().cell(r, c))
                << what << " at " << r << "," << c;
        }
    }
}

TEST(Print, AsciiFastPathMatchesThePlainPath) {
    const char* pieces[] = {
        "hello ",
        "world",
        "\r\n",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[4h",
        "\x1b[4l",
        "\xe5\xad\x97",
        "\xcc\x81",
        "\x1b[3D",
        "\x1b[1;31m",
        "\x1b[2;5r",
        "\x1b[H",
        "\t",
        "\x1b[5G",
        "0123456789abcdefghij",
        "\xf0\x9f\x87\xab",
        "\xe2\x82",
        "\x1b[2P",
        "x",
        "\xc3(",
        "\xff",
        "\xed\xa0\x80",
        "\xe4\xb8\xad\xe6\x96\x87",
        "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe4\xb8\xad",
        "x\xe5\xad\x97y\xc3\xa9\xe5\xad\x97z",
        "\x1b[2b"};
    std::uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string input;
        for (int i = 0; i < 40; ++i) {
            seed = seed * 1103515245u + 12345u;
            input += pieces[(seed >> 16) % std::size(pieces)];
        }
        expect_same_as_byte_by_byte(input, "round " + std::to_string(round));
    }
}

TEST(Print, TextPathDecodesUtf8AsTheBytePathDoes) {
    // Each end of every length's range, and the ill-formed: overlong forms, surrogates, past
    // U+10FFFF, bytes that start nothing, sequences cut short or broken by another byte.
    const std::string sequences[] = {
        "\xc2\x80",
        "\xdf\xbf",
        "\xe0\xa0\x80",
        "\xef\xbf\xbd",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xc0\x80",
        "\xc1\xbf",
        "\xe0\x9f\xbf",
        "\xed\xa0\x80",
        "\xed\xbf\xbf",
        "\xf0\x8f\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf5\x80\x80\x80",
        "\xf8\x90\x80\x80",
        "\xfe",
        "\x80",
        "\xbf\xbf",
        "\xe5\xad",
        "\xf0\x9f\x98",
        "\xe5"
        "a",
        "\xc3"
        "(",
        "\xf0\x9f"
        "b",
        "\xc3\xa9\xcc\x81",
    };
    const std::string wide = "\xe5\xad\x97";
    for (const std::string& sequence : sequences) {
        // After a character the text path takes, at the end of the input and before more.
        const std::string inputs[] = {
            wide + sequence,
            "a" + sequence + "b" + wide + wide,
            wide + "c" + sequence + wide + "defghijkl" + sequence + sequence + "m",
            sequence + "\x1b[m" + sequence + wide,
        };
        for (const std::string& input : inputs) expect_same_as_byte_by_byte(input, input);
    }
}

}  // namespace
}  // namespace tarvic::term

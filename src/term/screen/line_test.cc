// A row skips its blank tail when it is reset and packed; these cases check that what it skips
// really is blank, whatever mix of fills, writes and erases came before.
#include "term/screen/line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "term/screen/packed_line.h"

namespace tarvic::term {
namespace {

// Differs from the default in the background, so a blank cell with it is not a default blank and
// written_width() has to cover it.
Attrs red_background() {
    Attrs a;
    a.bg = Color::indexed(1);
    return a;
}

// Differs from the default in the flags alone: same_attrs() sees this in its second word, and a
// red background in its first.
Attrs bold() {
    Attrs a;
    a.flags = attr_flag::BOLD;
    return a;
}

// Every cell: text " " or the expected character, with the expected attributes.
void expect_cells(const Line& line, const std::vector<Cell>& expected) {
    // A fatal failure here leaves only this helper, which is enough to keep the loops below from
    // reading past either row.
    ASSERT_EQ(line.size(), expected.size());
    for (std::size_t c = 0; c < expected.size(); ++c) EXPECT_EQ(line.cell(c), expected[c]) << c;
    // PackedLine starts trimming at written_width() and unpack() gives the cells it left out
    // default blanks. A bound that is too low therefore loses text or colour here even though the
    // direct reads above pass.
    Line round_trip = PackedLine(line).unpack();
    for (std::size_t c = 0; c < expected.size(); ++c)
        EXPECT_EQ(round_trip.cell(c), expected[c]) << "packed " << c;
    ASSERT_LE(std::min(line.written_width(), line.size()), line.size());
    // After a coloured fill written_width() is the row's size and this loop has nothing to look
    // at; it matters for rows whose last fill was default.
    for (std::size_t c = line.written_width(); c < line.size(); ++c)
        EXPECT_TRUE(line.stored(c).is_default_blank()) << "past written width " << c;
}

// The same character as the bytes e5 ad 97 used with set() below; at width 2 it takes its own
// column and a continuation cell.
constexpr SimpleCluster WIDE{0x5B57, 2};

// One way of changing a row, named for the failure message.
struct RowEdit {
    const char* name;
    std::function<void(Line&)> op;
};

// Cases start from this row and overwrite just the cells they expect to differ, so the untouched
// tail is compared too.
std::vector<Cell> blanks(std::size_t n, const Attrs& attrs) {
    return std::vector<Cell>(n, Cell{" ", attrs, 1});
}

TEST(Line, BlankTailStaysBlankAcrossFillsAndErases) {
    // Wide enough to leave a blank after the text in each case: even with nine blanks inserted,
    // "ab" ends in column 10 of 0 to 11. Being constexpr and passed by value, it can be named in
    // the lambdas without a capture.
    constexpr std::size_t COLS = 12;
    struct Case {
        const char* name;
        std::function<void(Line&)> ops;
        std::function<std::vector<Cell>()> expected;
    };
    const Case cases[] = {
        {"coloured reset after text covers the whole row",
         [](Line& l) {
             // The text reaches column 2 only, but columns 3 to 11 hold default blanks, so the
             // reset must recolour them as well.
             l.set_ascii(0, "abc", bold());
             l.reset(red_background());
         },
         [] { return blanks(COLS, red_background()); }},
        {"default reset after a coloured one covers the whole row",
         [](Line& l) {
             // Only columns 0 and 1 are written after the coloured fill. A default reset that
             // stopped there would leave columns 2 to 11 red.
             l.reset(red_background());
             l.set_ascii(0, "ab", Attrs{});
             l.reset(Attrs{});
         },
         [] { return blanks(COLS, Attrs{}); }},
        {"same coloured reset keeps the untouched tail coloured",
         [](Line& l) {
             // Here the blank equals that of the last fill, so clearing columns 0 to 3 is enough:
             // the text starts at 2, but the bound counts from column 0.
             l.reset(red_background());
             l.set_ascii(2, "xy", Attrs{});
             l.reset(red_background());
         },
         [] { return blanks(COLS, red_background()); }},
        {"erase to the end then a write further right",
         [](Line& l) {
             l.set_ascii(0, "abcdefgh", Attrs{});
             l.erase_range(3, COLS, Attrs{}, 1);
             // The bound must rise to at least 10 again, or packing would drop the z; columns 3 to
             // 8 in between must read as blanks, not as the erased text.
             l.set(9, "z", bold(), 1);
         },
         [] {
             auto v = blanks(COLS, Attrs{});
             v[0].text = "a";
             v[1].text = "b";
             v[2].text = "c";
             v[9] = Cell{"z", bold(), 1};
             return v;
         }},
        {"erases to the end in two colours, then a write between them",
         [](Line& l) {
             l.set_ascii(0, "abcdefgh", Attrs{});
             l.erase_range(6, COLS, red_background(), 1);
             // Columns 6 to 11 are already blank but red, so this erase has to rewrite them up to
             // the row's end and not just the remaining text.
             l.erase_range(3, COLS, Attrs{}, 2);
             l.set(4, "z", bold(), 1);
         },
         [] {
             auto v = blanks(COLS, Attrs{});
             v[0].text = "a";
             v[1].text = "b";
             v[2].text = "c";
             v[4] = Cell{"z", bold(), 1};
             return v;
         }},
        {"text over part of a coloured erase to the end",
         [](Line& l) {
             l.set_ascii(0, "abcd", Attrs{});
             l.erase_range(2, COLS, red_background(), 1);
             // Default text inside the red part: columns 2 to 4 and 7 to 11 stay red, while x and
             // y must not pick up the colour around them.
             l.set_ascii(5, "xy", Attrs{});
         },
         [] {
             auto v = blanks(COLS, red_background());
             v[0] = Cell{"a", Attrs{}, 1};
             v[1] = Cell{"b", Attrs{}, 1};
             v[5] = Cell{"x", Attrs{}, 1};
             v[6] = Cell{"y", Attrs{}, 1};
             return v;
         }},
        {"coloured erase to the end is kept",
         [](Line& l) {
             l.set_ascii(0, "abcd", Attrs{});
             // The count runs past the row, 2 + 12 = 14 against 12 columns, and the erase is
             // expected to stop at the last cell.
             l.erase_cells(2, COLS, red_background(), 1);
         },
         [] {
             auto v = blanks(COLS, red_background());
             v[0] = Cell{"a", Attrs{}, 1};
             v[1] = Cell{"b", Attrs{}, 1};
             return v;
         }},
        {"wide character cut by an erase to the end",
         [](Line& l) {
             // set() repairs nothing, so the pair is written by hand: the character with width 2
             // in column 4, then an empty cell of width 0 in column 5.
             l.set(4, "\xe5\xad\x97", Attrs{}, 2);
             l.set(5, "", Attrs{}, 0);
             // The erase starts on the continuation cell. Column 4 lies outside the range but must
             // turn blank too, since half a wide character cannot stay.
             l.erase_range(5, COLS, Attrs{}, 1);
         },
         [] { return blanks(COLS, Attrs{}); }},
        {"inserted blanks push text into the tail",
         [](Line& l) {
             l.set_ascii(0, "ab", Attrs{});
             // The text moves to columns 9 and 10, so the bound has to move with it, from 2 to at
             // least 11.
             l.insert_blanks(0, 9, Attrs{}, 1);
         },
         [] {
             auto v = blanks(COLS, Attrs{});
             v[9].text = "a";
             v[10].text = "b";
             return v;
         }},
        {"deleted cells leave coloured blanks at the end",
         [](Line& l) {
             l.set_ascii(0, "ab", Attrs{});
             // The b moves to column 0 and the freed cell in column 11 becomes red, so the bound
             // must reach the row's end although the text is one cell long.
             l.delete_cells(0, 1, red_background(), 1);
         },
         [] {
             auto v = blanks(COLS, Attrs{});
             v[0].text = "b";
             v[COLS - 1].attrs = red_background();
             return v;
         }},
        {"widened row after a coloured fill",
         [](Line& l) {
             // Narrowing to 8 columns first makes the coloured fill cover columns 0 to 7 only; the
             // four cells added afterwards take the blank given to resize(), not that of the last
             // fill.
             l.resize(COLS - 4, Attrs{});
             l.reset(red_background());
             l.resize(COLS, Attrs{});
         },
         [] {
             auto v = blanks(COLS, red_background());
             for (std::size_t c = COLS - 4; c < COLS; ++c) v[c].attrs = Attrs{};
             return v;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line(COLS, Attrs{});
        c.ops(line);
        expect_cells(line, c.expected());
    }
}

TEST(Line, IllFormedTextIsKeptWellFormed) {
    Line line(4, Attrs{});
    // The byte ff cannot occur in UTF-8, so it becomes U+FFFD (ef bf bd) and the a before it
    // stays, both in one cell.
    line.set(0, "a\xff", Attrs{}, 1);
    line.set(1, "e\xcc\x81", Attrs{}, 1);
    EXPECT_EQ(line.text(0), "a\xef\xbf\xbd");
    EXPECT_EQ(line.text(1), "e\xcc\x81");
}

// Clusters of more than one code point live beside the cells: a copy of the row has its own,
// and writing over a cluster's cell, in any way, frees its bytes.
TEST(Line, ClustersBelongToTheirRowAndLeaveWithTheirCells) {
    // Both strings hold two code points and so go to the side table; their lengths, 3 and 8 bytes,
    // are what cluster_bytes() counts.
    const std::string accented = "e\xcc\x81";
    const std::string flag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";
    Line line(6, Attrs{});
    line.set(0, accented, Attrs{}, 1);
    line.set(2, flag, Attrs{}, 1);
    Line copy = line;
    // Frees the copy's slot for column 0 and leaves the flag in column 2, hence 8 bytes; the first
    // row must still read its own accented cluster.
    copy.set_ascii(0, "xy", Attrs{});
    EXPECT_EQ(line.text(0), accented);
    EXPECT_EQ(copy.text(0), "x");
    EXPECT_EQ(copy.text(2), flag);
    EXPECT_EQ(copy.cluster_bytes(), flag.size());
    const SimpleCluster wide{0x5B57, 2};
    // The wide character fits its cell inline, so the flag's slot is released and no cluster bytes
    // remain.
    copy.set_simple(2, {&wide, 1}, Attrs{}, 6);
    EXPECT_EQ(copy.cluster_bytes(), 0u);
    copy.set(4, accented, Attrs{}, 1);
    // Assigns over a row that holds 11 bytes of clusters itself: they must go, leaving the 3 bytes
    // just copied, which then outlive the blanking of the source.
    line = copy;
    copy.fill_blank(Attrs{});
    EXPECT_EQ(copy.cluster_bytes(), 0u);
    EXPECT_EQ(line.text(4), accented);
    EXPECT_EQ(line.text(0), "x");
    EXPECT_EQ(line.cluster_bytes(), accented.size());
}

// A row whose cells all have one set of attributes packs as one run; every way of giving a cell
// other attributes must make the packed row keep them.
TEST(Line, PackedRowKeepsAttributesWrittenInAnyWay) {
    constexpr std::size_t COLS = 6;
    const RowEdit edits[] = {
        {"set", [](Line& l) { l.set(1, "x", bold(), 1); }},
        {"set_code_point", [](Line& l) { l.set_code_point(1, 0xE9, bold(), 1); }},
        {"set_simple",
         [](Line& l) {
             l.set_simple(1, {&WIDE, 1}, bold(), COLS);
         }},
        {"set_ascii", [](Line& l) { l.set_ascii(1, "xy", bold()); }},
        {"set_blank", [](Line& l) { l.set_blank(1, red_background()); }},
        {"erase_cells", [](Line& l) { l.erase_cells(1, 2, red_background(), 9); }},
        {"erase_range to the end", [](Line& l) { l.erase_range(3, COLS, red_background(), 9); }},
        {"delete_cells", [](Line& l) { l.delete_cells(1, 2, red_background(), 9); }},
        {"insert_blanks", [](Line& l) { l.insert_blanks(1, 2, red_background(), 9); }},
        {"resize", [](Line& l) { l.resize(COLS + 2, red_background()); }},
        {"push_back_from", [](Line& l) { l.push_back_from(Line(2, bold()), 0); }},
        {"push_back_blanks", [](Line& l) { l.push_back_blanks(2, red_background()); }},
        {"fill_blank then default text",
         [](Line& l) {
             // The last fill is red here, so default text is what breaks uniformity: attributes
             // are compared with the fill, not with the default.
             l.fill_blank(red_background());
             l.set_ascii(0, "ab", Attrs{});
         }},
    };
    for (const RowEdit& edit : edits) {
        SCOPED_TRACE(edit.name);
        Line line(COLS, Attrs{});
        // Default text on a default fill keeps uniform() true, so the edit alone has to clear it.
        // If it did not, packing would make a single run and give the edited cells the attributes
        // of column 0.
        line.set_ascii(0, "abcdef", Attrs{});
        edit.op(line);
        const Line round_trip = PackedLine(line).unpack();
        // resize and the push_back edits lengthen the row, so the size is taken from the edited
        // row and not from COLS.
        ASSERT_EQ(round_trip.size(), line.size());
        for (std::size_t col = 0; col < line.size(); ++col)
            EXPECT_EQ(round_trip.cell(col), line.cell(col)) << col;
    }
}

// The diff copies the text it wrote for a row while the row keeps its tag: every way of
// changing a row's cells must clear it, and only moving the row, stamping it or marking it
// wrapped may keep it.
TEST(Line, TagLastsWhileTheCellsStayAsTheyWere) {
    constexpr std::size_t COLS = 8;
    struct Case {
        const char* name;
        std::function<void(Line&)> op;
        // False even where the cells come out alike: normalize_wide on this narrow row is still
        // expected to clear the tag.
        bool keeps;
    };
    const Case cases[] = {
        {"set", [](Line& l) { l.set(1, "x", Attrs{}, 1); }, false},
        {"set_code_point", [](Line& l) { l.set_code_point(1, 0xE9, Attrs{}, 1); }, false},
        {"set_simple",
         [](Line& l) {
             l.set_simple(2, {&WIDE, 1}, {}, COLS);
         },
         false},
        {"set_ascii", [](Line& l) { l.set_ascii(0, "ab", Attrs{}); }, false},
        {"set_blank", [](Line& l) { l.set_blank(0, Attrs{}); }, false},
        {"erase_cells", [](Line& l) { l.erase_cells(0, 1, Attrs{}, 9); }, false},
        {"erase_range", [](Line& l) { l.erase_range(0, 2, Attrs{}, 9); }, false},
        {"delete_cells", [](Line& l) { l.delete_cells(0, 1, Attrs{}, 9); }, false},
        {"insert_blanks", [](Line& l) { l.insert_blanks(0, 1, Attrs{}, 9); }, false},
        {"normalize_wide", [](Line& l) { l.normalize_wide(Attrs{}); }, false},
        {"resize", [](Line& l) { l.resize(COLS + 2, Attrs{}); }, false},
        {"fill_blank", [](Line& l) { l.fill_blank(red_background()); }, false},
        {"reset", [](Line& l) { l.reset(Attrs{}); }, false},
        {"push_back_from", [](Line& l) { l.push_back_from(Line(2, bold()), 0); }, false},
        {"push_back_continuation", [](Line& l) { l.push_back_continuation(Attrs{}); }, false},
        {"push_back_blanks", [](Line& l) { l.push_back_blanks(1, Attrs{}); }, false},
        {"stamp", [](Line& l) { l.stamp(9); }, true},
        {"set_wrapped", [](Line& l) { l.set_wrapped(true); }, true},
        {"move", [](Line& l) { l = Line(std::move(l)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line(COLS, Attrs{});
        line.set_ascii(0, "abc", bold());
        // Must not be 0, which means no mark: the cases that clear the tag would then pass
        // whatever they did.
        line.set_tag(7);
        c.op(line);
        // The move case passes through a temporary, so both move construction and move assignment
        // have to carry the tag.
        EXPECT_EQ(line.tag(), c.keeps ? 7u : 0u);
    }
}

}  // namespace
}  // namespace tarvic::term

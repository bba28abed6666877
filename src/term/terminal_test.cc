// The facade: diffs, snapshots, history in diffs, synchronized output on a fake clock, hyperlink
// numbering, scrollback ranges and the JSON of it all.
#include "term/terminal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/test_clock.h"
#include "term/fuzz/feed_input.h"

namespace tarvic::term {
namespace {

using namespace std::chrono_literals;

// Joins the text of the row's runs and drops trailing spaces, so a row padded with blank cells
// compares equal to its printed text and a blank row gives "". A test that cares about the padding
// has to look at the cells themselves.
std::string row_text(const RowDelta& row) {
    std::string out;
    for (const CellDelta& cell : row.cells) out += cell.text;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Keeps the order in which the diff lists its rows, so comparing with a literal list checks the
// order and the absence of extra rows as well as the numbers.
std::vector<std::uint16_t> row_numbers(const GridDiff& d) {
    std::vector<std::uint16_t> out;
    for (const RowDelta& row : d.row_deltas) out.push_back(row.row);
    return out;
}

// Diffs and snapshots draw from one sequence counter, raised in frame(), hence 1 and then 2. A
// diff that is not held carries the table entry for "no link" even when it has no rows.
TEST(Terminal, FirstDiffIsEmptyThenASnapshotHasEveryRow) {
    Terminal t(10, 3);
    GridDiff d = t.take_diff();
    EXPECT_EQ(d.seqno, 1u);
    EXPECT_TRUE(d.row_deltas.empty());
    EXPECT_FALSE(d.is_snapshot);
    EXPECT_EQ(d.hyperlinks, std::vector<std::string>{""});
    GridDiff s = t.snapshot();
    EXPECT_EQ(s.seqno, 2u);
    EXPECT_TRUE(s.is_snapshot);
    EXPECT_EQ(row_numbers(s), (std::vector<std::uint16_t>{0, 1, 2}));
}

// The cursor address is one-based, so 2;1 is row index 1, and the five letters leave the cursor at
// column 5. The closing take_diff has no rows because the one before it moved the seen generation
// up.
TEST(Terminal, DiffCarriesChangedRowsOnlyAndTheCursor) {
    Terminal t(10, 3);
    t.take_diff();
    t.feed("\x1b[2;1Hhello\x1b[?25l\x1b[5 q");
    GridDiff d = t.take_diff();
    ASSERT_EQ(row_numbers(d), std::vector<std::uint16_t>{1});
    EXPECT_EQ(row_text(d.row_deltas[0]), "hello");
    EXPECT_EQ(d.cursor, (CursorState{5, 1, false, WireCursorShape::BlinkingBar}));
    EXPECT_TRUE(t.take_diff().row_deltas.empty());
}

TEST(Terminal, ResizeCountsAsReportedAndHasAMinimumSize) {
    Terminal t(10, 3);
    // These two rows are never sent. The resize below sets the seen generation and the seen
    // history total to the current values, so the next diff is empty and only a snapshot shows the
    // screen.
    t.feed("abc\r\ndef");
    t.resize(20, 5);
    EXPECT_TRUE(t.take_diff().row_deltas.empty());
    GridDiff s = t.snapshot();
    EXPECT_EQ(s.cols, 20);
    EXPECT_EQ(s.rows, 5);
    EXPECT_EQ(s.row_deltas.size(), 5u);
    // Terminal::resize raises the arguments before the state sees them: 2 columns become 4 and 0
    // rows become 1.
    t.resize(2, 0);
    EXPECT_EQ(t.state().screen().cols(), 4);
    EXPECT_EQ(t.state().screen().rows(), 1);
}

// The largest size a request can ask for would take tens of gigabytes of cells.
TEST(Terminal, SizesAreCappedAt1000ColumnsAnd1000Rows) {
    struct Case {
        std::uint16_t cols, rows, want_cols, want_rows;
    };
    // Both dimensions over the cap, both exactly at it, then one over at a time, which shows that
    // each is cut without touching the other.
    const Case cases[] = {
        {65535, 65535, 1000, 1000},
        {1000, 1000, 1000, 1000},
        {1001, 24, 1000, 24},
        {80, 5000, 80, 1000},
    };
    for (const Case& c : cases) {
        Terminal created(c.cols, c.rows);
        Terminal resized(80, 24);
        // Puts text on the first and the last row before the resize, so that rows with content go
        // through it and not just blank ones.
        resized.feed("text\x1b[1;79H\x1b[24;1Hend");
        resized.resize(c.cols, c.rows);
        // The cap has to hold on two paths: the constructor hands its sizes straight to the state,
        // while resize() applies only the minimum first. The row vector, the cells of a row and
        // the tab stops must all agree with the capped size.
        for (const Terminal* t : {&created, &resized}) {
            const Screen& screen = t->state().screen();
            EXPECT_EQ(screen.cols(), c.want_cols);
            EXPECT_EQ(screen.rows(), c.want_rows);
            EXPECT_EQ(screen.active().size(), screen.rows());
            EXPECT_EQ(screen.active()[0].size(), screen.cols());
            EXPECT_EQ(t->state().tab_stops().size(), screen.cols());
            EXPECT_EQ(fuzz::check_invariants(t->state()), "") << c.cols << "x" << c.rows;
        }
    }
    Terminal t(65535, 65535);
    // A cursor address far outside the screen stops at the last cell, and the position report is
    // one-based, so the reply names 1000;1000 for index 999,999.
    t.feed("\x1b[65535;65535H\x1b[6n");
    EXPECT_EQ(t.state().take_replies(), "\x1b[1000;1000R");
    EXPECT_EQ(t.snapshot().row_deltas.size(), 1000u);
}

TEST(Terminal, HistoryInDiffsIsTheNewest256Lines) {
    Terminal t(10, 2);
    std::string input;
    // Five line ends on a two-row screen: the first only moves the cursor down, the other four
    // each push a row, so the history holds 4 lines before the part under test.
    for (int i = 0; i < 5; ++i) input.append("x").append(std::to_string(i)).append("\r\n");
    t.feed(input);
    t.take_diff();
    std::uint64_t before = t.state().screen().scrollback().total_pushed();
    input.clear();
    for (int i = 0; i < 300; ++i) input += "line" + std::to_string(i) + "\r\n";
    t.feed(input);
    GridDiff d = t.take_diff();
    // The 300 line ends push 300 rows, for a total of 304. The diff starts at 304 - min(300, 256)
    // = 48, which is 4 + 44. The newest history line is line298, since line299 is still on the
    // screen above the blank cursor row.
    ASSERT_EQ(d.scrollback_appended.size(), 256u);
    EXPECT_EQ(d.first_appended_stable_idx, before + 44);
    EXPECT_EQ(row_text(d.scrollback_appended.back()), "line298");
    EXPECT_EQ(d.scrollback_appended.back().row, 0);
    EXPECT_EQ(d.viewport_first_stable_idx, before + 300);
    EXPECT_EQ(d.scrollback_total, before + 300);
    GridDiff next = t.take_diff();
    EXPECT_TRUE(next.scrollback_appended.empty());
    // With no new history, collect() leaves the field at its default of 0, so the index means
    // something only when appended lines come with it.
    EXPECT_EQ(next.first_appended_stable_idx, 0u);
}

TEST(Terminal, SynchronizedOutputHoldsDiffsFor150Ms) {
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    Terminal t(10, 3, clock);
    t.take_diff();
    // After the mode is set, this clears the history, prints text and opens a link, so the
    // released diff has a cleared flag, rows and a link table to deliver.
    t.feed("\x1b[?2026h\x1b[3Jabc\x1b]8;;http://a\x1b\\L\x1b]8;;\x1b\\");
    // 149 ms is still below the limit of 150. A held diff is a bare frame: it uses up a sequence
    // number but skips collect(), so its link table is empty and the cleared flag and the changed
    // rows stay pending for a later diff.
    clock.set(clock.now() + 149ms);
    GridDiff held = t.take_diff();
    EXPECT_EQ(held.seqno, 2u);
    EXPECT_TRUE(held.row_deltas.empty());
    EXPECT_TRUE(held.hyperlinks.empty());
    EXPECT_FALSE(held.scrollback_cleared);
    EXPECT_EQ(t.take_diff().seqno, 3u);
    // Now exactly 150 ms have passed, and the comparison in holding() is strict, so the diff is
    // released.
    clock.set(clock.now() + 1ms);
    GridDiff released = t.take_diff();
    EXPECT_EQ(released.seqno, 4u);
    // Text went to row 0 alone, yet all three rows are expected here. The next test, which does
    // not clear the history, expects only row 0.
    ASSERT_EQ(row_numbers(released), (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(row_text(released.row_deltas[0]), "abcL");
    EXPECT_TRUE(released.scrollback_cleared);
    EXPECT_EQ(released.hyperlinks, (std::vector<std::string>{"", "http://a"}));
    // The flag is exchanged for false when it is reported, so one clear is announced in one
    // message.
    EXPECT_FALSE(t.take_diff().scrollback_cleared);
    // Asks for the state of mode 2026. The 2 in the reply means reset: running out of time turns
    // the mode itself off instead of merely letting one diff through.
    t.feed("\x1b[?2026$p");
    EXPECT_EQ(t.state().take_replies(), "\x1b[?2026;2$y");
}

TEST(Terminal, EndingSynchronizedOutputReleasesAtOnce) {
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    Terminal t(10, 3, clock);
    t.feed("\x1b[?2026habc");
    EXPECT_TRUE(t.take_diff().row_deltas.empty());
    // The clock has not moved, so it is the mode going off that ends the hold. Row 0 is still
    // reported because the held diff did not advance the seen generation.
    t.feed("\x1b[?2026l");
    EXPECT_EQ(row_numbers(t.take_diff()), std::vector<std::uint16_t>{0});
}

TEST(Terminal, ASnapshotIsNeverHeld) {
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    Terminal t(10, 2, clock);
    // snapshot() does not ask holding(), so the screen comes through although the mode was turned
    // on at this same instant.
    t.feed("\x1b[?2026habc");
    GridDiff s = t.snapshot();
    EXPECT_EQ(s.row_deltas.size(), 2u);
    EXPECT_EQ(row_text(s.row_deltas[0]), "abc");
}

TEST(Terminal, RunsOfEqualAttributes) {
    Terminal t(6, 1);
    t.feed("\x1b[31mab\x1b[m\xe5\xad\x97");  // two red letters, then 字 and blanks
    GridDiff s = t.snapshot();
    // Neighbouring cells with equal attributes share one run. The blanks after the wide character
    // have default attributes too, so they join it. Widths have one entry per character, with 2
    // for the wide one: 1+1 and 2+1+1 fill the 6 columns.
    ASSERT_EQ(s.row_deltas[0].cells.size(), 2u);
    const CellDelta& red = s.row_deltas[0].cells[0];
    EXPECT_EQ(red.text, "ab");
    EXPECT_EQ(red.widths, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(red.attrs.fg, Color::indexed(1));
    const CellDelta& rest = s.row_deltas[0].cells[1];
    EXPECT_EQ(rest.text, "\xe5\xad\x97  ");
    EXPECT_EQ(rest.widths, (std::vector<std::uint8_t>{2, 1, 1}));
}

TEST(Terminal, HyperlinkIdsArePerMessage) {
    Terminal t(10, 3);
    // The third link has an id but the same target as the first. It stays open across the line end
    // and covers the c on the next row.
    t.feed("\x1b]8;;http://one\x1b\\a\x1b]8;;http://two\x1b\\b\x1b]8;id=x;http://one\x1b\\\r\nc");
    t.feed("\x1b]8;;\x1b\\d");
    GridDiff s = t.snapshot();
    EXPECT_EQ(s.hyperlinks, (std::vector<std::string>{"", "http://one", "http://two"}));
    const auto& row0 = s.row_deltas[0].cells;
    ASSERT_GE(row0.size(), 2u);
    EXPECT_EQ(row0[0].attrs.hyperlink_id, 1);
    EXPECT_EQ(row0[1].attrs.hyperlink_id, 2);
    const auto& row1 = s.row_deltas[1].cells;
    EXPECT_EQ(row1[0].text, "c");
    EXPECT_EQ(row1[0].attrs.hyperlink_id, 1);
    EXPECT_EQ(row1[1].text.substr(0, 1), "d");
    EXPECT_EQ(row1[1].attrs.hyperlink_id, 0);

    // Only the second target in the next message: it is number 1 there.
    t.feed("\x1b[3;1H\x1b]8;;http://two\x1b\\z");
    GridDiff d = t.take_diff();
    EXPECT_EQ(d.hyperlinks, (std::vector<std::string>{"", "http://two"}));
    EXPECT_EQ(d.row_deltas[0].cells[0].attrs.hyperlink_id, 1);
}

TEST(Terminal, ALinkWhoseTargetIsEmptyOrUnknownGetsIdZero) {
    Terminal t(10, 1);
    t.feed("\x1b]8;;http://x\x1b\\ab");
    // The first link sits at index 1 of the state's table. With its target emptied, the cells
    // still refer to it, but the message must fall back to 0 and add no entry.
    t.state().hyperlink_uris[1].clear();
    GridDiff s = t.snapshot();
    EXPECT_EQ(s.hyperlinks, std::vector<std::string>{""});
    EXPECT_EQ(s.row_deltas[0].cells[0].attrs.hyperlink_id, 0);
}

TEST(Terminal, ScrollbackRangeAcrossTheEndOfTheHistory) {
    Terminal t(6, 2);
    // Four line ends on two rows push three lines, so indices 0 to 2 are history, 3 and 4 are the
    // screen, and 5 onwards hold nothing. Asking for six from 1 crosses both borders.
    t.feed("h0\r\nh1\r\nh2\r\ns0\r\ns1");
    const Scrollback& history = t.state().screen().scrollback();
    ASSERT_EQ(history.total_pushed(), 3u);
    ScrollbackRange r = t.get_scrollback_range(1, 6);
    ASSERT_EQ(r.rows.size(), 6u);
    std::vector<std::string> texts;
    for (const RowDelta& row : r.rows) texts.push_back(row_text(row));
    EXPECT_EQ(texts, (std::vector<std::string>{"h1", "h2", "s0", "s1", "", ""}));
    // Looks at the raw text because row_text would trim it: an index that holds nothing still
    // yields a full-width row of blanks, each of width 1.
    EXPECT_EQ(r.rows[5].cells[0].text, "      ");
    EXPECT_EQ(r.rows[5].cells[0].widths, std::vector<std::uint8_t>(6, 1));
    for (const RowDelta& row : r.rows) EXPECT_EQ(row.row, 0);
    EXPECT_EQ(r.hyperlinks, std::vector<std::string>{""});

    ScrollbackRange empty = t.get_scrollback_range(0, 0);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.hyperlinks, std::vector<std::string>{""});

    // After ED 3 nothing below the screen is retained: blank rows, numbering unchanged.
    t.feed("\x1b[3J");
    // Index 2 was h2 before the clear. It now gives a blank row instead of moving on to another
    // line, so indices a viewer already holds never come to name different text.
    EXPECT_EQ(row_text(t.get_scrollback_range(2, 1).rows[0]), "");
    // The second index would wrap round to 0. The past_end check in range_rows turns it into a
    // blank row, and the count asked for is still met.
    EXPECT_EQ(t.get_scrollback_range(UINT64_MAX, 2).rows.size(), 2u);
}

TEST(Terminal, ScrollbackRangeCountIsCapped) {
    Terminal t(4, 3);
    // The cap is the retention limit of 10,000 lines plus the 3 screen rows. It bounds the rows
    // returned even when, as here, there is no history and nearly all of them are blank.
    EXPECT_EQ(t.get_scrollback_range(0, 1'000'000).rows.size(), 10'003u);
}

// Within its limit a range's JSON is the records' text; one byte less and there is none. The
// range holds history, screen rows, a link, wide and combined text, and blanks past the end.
TEST(Terminal, ScrollbackRangeJsonWithinALimit) {
    Terminal t(6, 2);
    t.feed(
        "h0\r\n\x1b]8;;http://x\x1b\\h1\x1b]8;;\x1b\\\r\n\x1b[31mh2\xe4\xb8\xad"
        "e\xcc\x81\r\ns0");
    const std::string whole = to_json(t.get_scrollback_range(0, 6));
    ASSERT_NE(whole.find("http://x"), std::string::npos);
    // A limit equal to the length is still accepted. At one byte less the rows alone fit, and it
    // is the check on the finished text, with its link table, that refuses. At 0 the rows already
    // go past the limit.
    EXPECT_EQ(t.scrollback_range_json(0, 6, whole.size()), whole);
    EXPECT_EQ(t.scrollback_range_json(0, 6, whole.size() - 1), std::nullopt);
    EXPECT_EQ(t.scrollback_range_json(0, 6, 0), std::nullopt);
}

TEST(Terminal, ClusterSplitAcrossFeedsJoinsTheCellToItsLeft) {
    Terminal t(10, 1);
    t.feed("e");
    // feed() flushes its pending cluster, so the letter is visible at once and does not wait for a
    // possible combining mark.
    EXPECT_EQ(t.snapshot().row_deltas[0].cells[0].text.substr(0, 1), "e");
    // The chunk starts with a combining accent whose base letter is already in a cell. It must
    // join that cell without taking a column: after the x the cursor is at 2, not 3.
    t.feed("\xcc\x81x");
    GridDiff d = t.take_diff();
    EXPECT_EQ(row_text(d.row_deltas[0]), "e\xcc\x81x");
    EXPECT_EQ(d.row_deltas[0].cells[0].widths[0], 1);
    EXPECT_EQ(d.cursor.col, 2);
}

TEST(Terminal, ModeFlagsFollowTheModes) {
    Terminal t(10, 2);
    // The last sequence switches to the alternate screen, a flag that mode_flags() reads from the
    // screen and not from the modes like the other seven.
    t.feed("\x1b[?1h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1004h\x1b[?1006h\x1b[?2004h\x1b[?1049h");
    ModeFlags all{true, true, true, true, true, true, true, true};
    EXPECT_EQ(t.mode_flags(), all);
    EXPECT_EQ(t.take_diff().modes, all);
}

// ---- JSON ----

TEST(DiffJson, ExactTextOfASmallDiff) {
    Terminal t(4, 1);
    // Bold, an RGB foreground, palette entry 9 as background and a curly underline on one cell,
    // then a reset. Bold appears as flags 1, the underline as a field of its own, and the three
    // untouched cells form a second run.
    t.feed("\x1b[1;38;2;1;2;3;48;5;9;4:3ma\x1b[m");
    std::string json = to_json(t.snapshot());
    EXPECT_EQ(json,
              R"({"cols":4,"cursor":{"col":1,"row":0,"shape":"block","visible":true},)"
              R"("firstAppendedStableIdx":0,"hyperlinks":[""],"isSnapshot":true,)"
              R"("modes":{"altScreen":false,"applicationCursorKeys":false,"bracketedPaste":false,)"
              R"("focusReporting":false,"mouseAny":false,"mouseButton":false,"mouseMotion":false,)"
              R"("mouseSgr":false},"rowDeltas":[{"cells":[)"
              R"({"attrs":{"bg":{"palette":{"idx":9}},"fg":{"rgb":{"a":255,"b":3,"g":2,"r":1}},)"
              R"("flags":1,"hyperlinkId":0,"underline":"curly","underlineColor":"default"},)"
              R"("text":"a","widths":[1]},)"
              R"({"attrs":{"bg":"default","fg":"default","flags":0,"hyperlinkId":0,)"
              R"("underline":"none","underlineColor":"default"},"text":"   ","widths":[1,1,1]}],)"
              R"("row":0,"wrapped":false}],"rows":1,"scrollbackAppended":[],)"
              R"("scrollbackCleared":false,"scrollbackTotal":0,"seqno":1,)"
              R"("viewportFirstStableIdx":0})");
}

// nlohmann's generic value keeps keys sorted and escapes as the daemon's messages do: a text
// equal to its re-dump has both properties.
void expect_canonical(const std::string& text) {
    // Invalid JSON makes parse throw, which fails the calling test. The dump is compact, leaves
    // non-ASCII text as it is and replaces invalid UTF-8.
    nlohmann::json value = nlohmann::json::parse(text);
    EXPECT_EQ(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), text);
}

TEST(DiffJson, EveryObjectIsInKeyOrderAsTheDaemonWritesIt) {
    Terminal t(12, 3);
    t.feed(
        "x\r\ny\r\nz\r\n\x1b]8;;http://a/\"q\"\\b\x1b\\link\x1b]8;;\x1b\\ "
        "\x1b[7;9;58:5:3;21m\"\\\x1b[m");
    t.feed("\x1b[?2004h\x1b[?1049h\x1b[3 q\xf0\x9f\x98\x80");
    expect_canonical(to_json(t.take_diff()));
    // The link with quotes and a backslash in its target is on the main screen, so the snapshot is
    // taken after returning there. The range then covers one history line, the three screen rows
    // and a blank.
    t.feed("\x1b[?1049l");
    expect_canonical(to_json(t.snapshot()));
    expect_canonical(to_json(t.get_scrollback_range(0, 5)));
}

}  // namespace
}  // namespace tarvic::term

namespace tarvic::term {
namespace {

// The direct JSON path and the records written as JSON agree, message after message.
TEST(DiffJson, DirectPathWritesTheSameTextAsTheRecords) {
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    // Both terminals get the same chunks and clock, and each is asked for exactly one message per
    // chunk. A call on one side only would make the sequence numbers differ from then on.
    Terminal records(12, 4, clock);
    Terminal direct(12, 4, clock);
    const char* chunks[] = {
        "plain\r\n",
        "a\r\nb\r\nc\r\nd\r\n\xe5\xad\x97",  // history lines before any link
        "e\r\nf\r\n",
        "\x1b[31mred\x1b[m \x1b]8;;http://a\x1b\\link\x1b]8;;\x1b\\\r\nwide "
        "\xe5\xad\x97\xe5\xad\x97!",
        "1\r\n2\r\n3\r\n4\r\n5\r\n6 \x1b]8;;http://b\x1b\\b\x1b]8;;\x1b\\ \x1b[44m  \x1b[m",
        "\x1b[?2026hheld",
        "\x1b[3J\x1b[?25l\x1b[2 q",
        "\x1b[?1049h\x1b[?1000h alt",
        "\x1b[?1049l"
        "e\xcc\x81",
    };
    for (const char* chunk : chunks) {
        records.feed(chunk);
        direct.feed(chunk);
        std::string json;
        direct.take_diff_json(json);
        EXPECT_EQ(json, to_json(records.take_diff())) << chunk;
        // The steps of 100 ms carry the test through a hold: the chunk that turns it on is held at
        // 0 ms, the next at 100 ms, and the one after is released at 200 ms.
        clock.set(clock.now() + std::chrono::milliseconds(100));
    }
}

// A row written before is copied while it only moves, on the screen and into the history. Each
// way of changing a row that was sent and then moved must send its new cells: the records,
// which never copy, say what they are.
TEST(DiffJson, CopiedRowsFollowEveryChange) {
    // Most edits start by moving up two rows from the bottom, which puts the cursor on screen row
    // 1, where the row with the wide character stands after the scroll.
    const char* edits[] = {
        "\x1b[2Ax",                    // printed over
        "\x1b[2A\x1b[3b",              // repeated
        "\x1b[2A\x1b[2G\xe5\xad\x97",  // half of a wide character cut
        "\x1b[2A\x1b[K",               // erased to the end
        "\x1b[2A\x1b[1K",              // erased to the cursor
        "\x1b[2A\x1b[2@",              // blanks inserted
        "\x1b[2A\x1b[P",               // a cell deleted
        "\x1b[2A\x1b[X",               // a cell erased
        "\x1b[2A\x1b[L",               // a row inserted
        "\x1b[2A\x1b[M",               // a row deleted
        "\x1b[2A\x1b[J",               // erased below
        "\x1b[1J",                     // erased above
        "\x1b[1;3r\x1b[S\x1b[r",       // a region scrolled up
        "\x1b[T",                      // scrolled down
        "\x1b#8",                      // filled with E
        "\x1b[?1049hx\x1b[?1049l",     // the other screen and back
        "\x1b\x63",                    // reset
    };
    for (const char* edit : edits) {
        SCOPED_TRACE(edit);
        // A fresh pair for each edit, so rows kept from one case cannot affect another. The clock
        // stays still, as no edit turns on synchronized output.
        TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
        Terminal records(10, 4, clock);
        Terminal direct(10, 4, clock);
        // Sent, moved up a row, changed, then pushed into the history.
        for (const char* chunk : {"a1\r\n\x1b[41mb2\x1b[m\r\nc\xe5\xad\x97\r\nd4", "\r\n", edit,
                                  "\r\n\r\n\r\n\r\n", "end"}) {
            // The first chunk fills four rows without scrolling. The second scrolls once, so the
            // direct path starts keeping rows. After an edit that leaves the cursor on row 1, two
            // of the four line ends reach the bottom and the other two push rows 0 and 1 into the
            // history, where a stale copy would show up as a difference.
            records.feed(chunk);
            direct.feed(chunk);
            std::string json;
            direct.take_diff_json(json);
            EXPECT_EQ(json, to_json(records.take_diff())) << chunk;
        }
    }
}

}  // namespace
}  // namespace tarvic::term

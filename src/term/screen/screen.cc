// Screen operations on the active grid: cells, lines, scrolling, the alternate screen and reset.
#include "term/screen/screen.h"

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace tarvic::term {

// Edits a terminal's character grids and marks changed rows with values of a rising counter, so
// that changes show as newer stamps. Operations check their arguments, take a value from bump(),
// pick the shown grid through grid(), edit its lines and stamp them. Scrolling and line operations
// move rows inside the inclusive scroll region and reuse the ones that leave as blank rows. A
// full-height scroll up on the primary grid first copies the leaving rows into the scrollback.
Screen::Screen(std::uint16_t cols, std::uint16_t rows)
    : m_cols(std::clamp<std::uint16_t>(cols, 1, MAX_COLS)),
      m_rows(std::clamp<std::uint16_t>(rows, 1, MAX_ROWS)),
      m_scroll_bottom(static_cast<std::uint16_t>(m_rows - 1)) {
    // Built in the body because m_primary is declared before m_cols and m_rows: in the initializer
    // list it would read sizes not yet set.
    m_primary = blank_grid(Attrs{});
}

Grid Screen::blank_grid(const Attrs& attrs) const { return Grid(m_rows, Line(m_cols, attrs)); }

// Both bounds are inclusive. They are stored unchecked, and scrolling computes bottom + 1 - top
// unsigned from them, so that count relies on the caller's order.
void Screen::set_scroll_region(std::uint16_t top, std::uint16_t bottom) {
    m_scroll_top = top;
    m_scroll_bottom = bottom;
}

Grid& Screen::grid() {
    if (!m_alt_active) return m_primary;
    if (!m_alternate) {
        // Never left so by these operations; should it happen, a blank grid beats a stop.
        log::error("tarvic_term::screen", "alt screen active but not allocated");
        m_alternate = blank_grid(Attrs{});
    }
    return *m_alternate;
}

// A const reader cannot allocate, so a missing alternate grid falls back to the primary one, where
// grid() would create a blank one.
const Grid& Screen::active() const {
    return m_alt_active && m_alternate ? *m_alternate : m_primary;
}

std::uint64_t Screen::bump() {
    // Wrapping to 0 would give freshly changed rows smaller stamps than old ones.
    if (m_generation != std::numeric_limits<std::uint64_t>::max()) ++m_generation;
    return m_generation;
}

void Screen::touch(std::uint16_t row) { grid()[row].stamp(bump()); }

// Row `to` is excluded. The stamp comes from one bump() per operation, so the rows it moved share
// one value.
void Screen::stamp_rows(Grid& rows, std::size_t from, std::size_t to, std::uint64_t stamp) {
    if (from == 0 && to == rows.size()) {
        rows.stamp_all(stamp);
        return;
    }
    for (std::size_t r = from; r < to; ++r) rows[r].stamp(stamp);
}

// Writes this cell and no neighbour: a caller that may cut a wide character runs
// scrub_wide_partners first, and a wide character takes a second call for its continuation cell of
// width 0.
void Screen::put_cell(std::uint16_t row, std::uint16_t col, std::string_view text,
                      const Attrs& attrs, std::uint8_t width) {
    // Returns before bump(), so a write outside the grid leaves the generation as it was.
    if (row >= m_rows || col >= m_cols) return;
    std::uint64_t stamp = bump();
    Line& line = grid()[row];
    if (col >= line.size()) return;
    line.set(col, text, attrs, width);
    line.stamp(stamp);
}

void Screen::put_ascii(std::uint16_t row, std::uint16_t col, std::string_view run,
                       const Attrs& attrs) {
    if (row >= m_rows || col >= m_cols || run.empty()) return;
    std::uint64_t stamp = bump();
    Line& line = grid()[row];
    // Cuts the run at the line's end: with 80 cells and col 78, at most 2 characters go in.
    line.set_ascii(col, run.substr(0, line.size() - col), attrs);
    line.stamp(stamp);
}

void Screen::put_cluster(std::uint16_t row, std::uint16_t col, const ClusterView& cluster,
                         const Attrs& attrs, const Attrs& blank) {
    const std::uint8_t width = cluster.width;
    // The sum is an int and cannot wrap. In 80 columns a wide cluster at column 79 gives 81 and is
    // dropped whole, not halved.
    if (row >= m_rows || col + width > m_cols) return;
    std::uint64_t stamp = bump();
    Line& line = grid()[row];
    mend_cut(line, col, col + width, blank);
    if (cluster.code_point != 0) {
        line.set_code_point(col, cluster.code_point, attrs, width);
    } else {
        line.set(col, cluster.text, attrs, width);
        // The text path writes the continuation cell itself; set_code_point is handed the width
        // instead.
        if (width == 2) line.set(col + 1, "", attrs, 0);
    }
    line.stamp(stamp);
}

SimplePlaced Screen::put_simple(std::uint16_t row, std::uint16_t col,
                                std::span<const SimpleCluster> clusters, const Attrs& attrs,
                                const Attrs& blank) {
    if (row >= m_rows) return {0, col};
    Line& line = grid()[row];
    const SimplePlaced placed = line.set_simple(col, clusters, attrs, m_cols);
    // With nothing placed, neither the counter nor the row's stamp moves.
    if (placed.count == 0) return placed;
    std::uint64_t stamp = bump();
    // Between the clusters nothing is cut: each starts where the one before it ends. The cells
    // on either side are not written, so they are mended after.
    mend_cut(line, col, placed.end, blank);
    line.stamp(stamp);
    return placed;
}

// Before cells [start, end) are overwritten: the other half of a wide character they cut becomes
// a blank.
void Screen::mend_cut(Line& line, std::size_t start, std::size_t end, const Attrs& blank) {
    // Width 2 just left of the range means its continuation cell lies inside it. The start > 0
    // test keeps start - 1 from wrapping.
    if (start > 0 && line.width(start - 1) == 2) line.set_blank(start - 1, blank);
    // A continuation cell at `end` has lost its left half. With a pair in cells 4 and 5, a write
    // to [3, 5) blanks cell 5.
    if (end < m_cols && line.stored(end).content() == StoredCell::make(0, 0, false)) {
        line.set_blank(end, blank);
    }
}

Cell Screen::cell(std::uint16_t row, std::uint16_t col) const {
    const Grid& rows = active();
    if (row >= m_rows || col >= m_cols || col >= rows[row].size()) return Cell{};
    return rows[row].cell(col);
}

// Unlike mend_cut, this goes through put_cell, so each half it blanks raises the counter and
// stamps the row.
void Screen::scrub_wide_partners(std::uint16_t row, std::uint16_t col, std::uint16_t width,
                                 const Attrs& blank) {
    if (row >= m_rows) return;
    const Line& line = active()[row];
    if (col > 0 && col - 1 < m_cols && line.width(col - 1) == 2)
        put_cell(row, col - 1, " ", blank, 1);
    // Added in 32 bits: 65530 + 10 in 16 bits would come out as 4 and name a wrong cell. The cap
    // keeps the later cast exact.
    std::uint32_t right = std::min<std::uint32_t>(std::uint32_t{col} + width, 65535);
    if (right < m_cols && line.stored(right).content() == StoredCell::make(0, 0, false)) {
        put_cell(row, static_cast<std::uint16_t>(right), " ", blank, 1);
    }
}

void Screen::erase_cells(std::uint16_t row, std::uint16_t col, std::uint16_t n,
                         const Attrs& blank) {
    if (row >= m_rows) return;
    // The counter rises for a valid row even when n is 0; the line is handed the stamp along with
    // the range.
    std::uint64_t stamp = bump();
    grid()[row].erase_cells(col, n, blank, stamp);
}

void Screen::delete_cells(std::uint16_t row, std::uint16_t col, std::uint16_t n,
                          const Attrs& blank) {
    if (row >= m_rows) return;
    std::uint64_t stamp = bump();
    grid()[row].delete_cells(col, n, blank, stamp);
}

void Screen::insert_cells(std::uint16_t row, std::uint16_t col, std::uint16_t n,
                          const Attrs& blank) {
    if (row >= m_rows) return;
    std::uint64_t stamp = bump();
    grid()[row].insert_blanks(col, n, blank, stamp);
}

void Screen::erase_lines(std::uint16_t from, std::uint16_t to, const Attrs& blank) {
    std::uint16_t stop = std::min(to, m_rows);
    // An empty or reversed range leaves the counter alone.
    if (from >= stop) return;
    std::uint64_t stamp = bump();
    Grid& rows = grid();
    for (std::uint16_t r = from; r < stop; ++r) {
        rows[r].reset(blank);
        rows[r].stamp(stamp);
    }
}

void Screen::scroll_up_n(std::uint16_t n, const Attrs& blank) {
    if (n == 0) return;
    std::uint64_t stamp = bump();
    std::size_t top = m_scroll_top, bottom = std::size_t{m_scroll_bottom} + 1;
    // Region 2 to 5 gives top 2 and bottom 6, so n = 50 is cut to 4 and the whole region is
    // blanked.
    std::size_t count = std::min<std::size_t>(n, bottom - top);
    Grid& rows = grid();
    bool to_history = !m_alt_active && m_scroll_top == 0 && m_scroll_bottom == m_rows - 1;
    if (to_history) {
        // Copied before the rows are moved, reset and stamped, so the history gets their old text
        // and old stamps.
        for (std::size_t i = 0; i < count; ++i) m_scrollback.push(rows[top + i]);
    }
    if (top == 0 && bottom == rows.size()) {
        // The whole screen: the ring turns.
        for (std::size_t i = 0; i < count; ++i) rows.rotate_up();
    } else {
        std::vector<Line>& lines = rows.rows();
        auto first = lines.begin() + static_cast<std::ptrdiff_t>(top);
        if (count == 1) {
            // One row up, as every newline at the bottom of a region does: a move per row, not
            // a swap.
            Line leaving = std::move(*first);
            std::move(first + 1, lines.begin() + static_cast<std::ptrdiff_t>(bottom), first);
            lines[bottom - 1] = std::move(leaving);
        } else {
            // With count 2, rows A B C D become C D A B; A and B are then reset.
            std::rotate(first, first + static_cast<std::ptrdiff_t>(count),
                        lines.begin() + static_cast<std::ptrdiff_t>(bottom));
        }
    }
    // The rows that left are blanked and reused at the bottom.
    for (std::size_t r = bottom - count; r < bottom; ++r) rows[r].reset(blank);
    // Rows that merely moved are stamped too, since their positions now show other text.
    stamp_rows(rows, top, bottom, stamp);
}

void Screen::scroll_down_n(std::uint16_t n, const Attrs& blank) {
    if (n == 0) return;
    std::uint64_t stamp = bump();
    std::size_t top = m_scroll_top, bottom = std::size_t{m_scroll_bottom} + 1;
    std::size_t count = std::min<std::size_t>(n, bottom - top);
    Grid& rows = grid();
    std::vector<Line>& lines = rows.rows();
    // With count 1, rows A B C D become D A B C, and D is then blanked at the top. Nothing enters
    // the scrollback.
    std::rotate(lines.begin() + static_cast<std::ptrdiff_t>(top),
                lines.begin() + static_cast<std::ptrdiff_t>(bottom - count),
                lines.begin() + static_cast<std::ptrdiff_t>(bottom));
    for (std::size_t r = top; r < top + count; ++r) rows[r].reset(blank);
    stamp_rows(rows, top, bottom, stamp);
}

// Acts on `row` down to the region's bottom; a row outside the region changes nothing. Deleted
// rows are not kept in the scrollback, even from row 0.
void Screen::delete_lines(std::uint16_t row, std::uint16_t n, const Attrs& blank) {
    if (row < m_scroll_top || row > m_scroll_bottom) return;
    std::size_t bottom = std::size_t{m_scroll_bottom} + 1;
    std::size_t count = std::min<std::size_t>(n, bottom - row);
    // Count is 0 just for n = 0, as the check above leaves at least one row.
    if (count == 0) return;
    std::uint64_t stamp = bump();
    Grid& rows = grid();
    std::vector<Line>& lines = rows.rows();
    std::rotate(lines.begin() + row, lines.begin() + static_cast<std::ptrdiff_t>(row + count),
                lines.begin() + static_cast<std::ptrdiff_t>(bottom));
    for (std::size_t r = bottom - count; r < bottom; ++r) rows[r].reset(blank);
    stamp_rows(rows, row, bottom, stamp);
}

void Screen::insert_lines(std::uint16_t row, std::uint16_t n, const Attrs& blank) {
    if (row < m_scroll_top || row > m_scroll_bottom) return;
    std::size_t bottom = std::size_t{m_scroll_bottom} + 1;
    std::size_t count = std::min<std::size_t>(n, bottom - row);
    if (count == 0) return;
    std::uint64_t stamp = bump();
    Grid& rows = grid();
    std::vector<Line>& lines = rows.rows();
    // Region 2 to 5 with row 3 and n = 50 gives count 3: the rotation moves nothing and rows 3 to
    // 5 are blanked.
    std::rotate(lines.begin() + row, lines.begin() + static_cast<std::ptrdiff_t>(bottom - count),
                lines.begin() + static_cast<std::ptrdiff_t>(bottom));
    for (std::size_t r = row; r < row + count; ++r) rows[r].reset(blank);
    stamp_rows(rows, row, bottom, stamp);
}

void Screen::enter_alt_screen() {
    // Entering again keeps what the alternate screen shows.
    if (m_alt_active) return;
    m_alternate = blank_grid(Attrs{});
    m_alt_active = true;
    // New lines carry stamp 0, which would look older than the rows they replace.
    stamp_rows(*m_alternate, 0, m_rows, bump());
}

void Screen::leave_alt_screen() {
    if (!m_alt_active) return;
    m_alternate.reset();
    m_alt_active = false;
    // The primary text did not change while hidden, but what is shown did, so its rows count as
    // changed.
    stamp_rows(m_primary, 0, m_rows, bump());
}

void Screen::reset() {
    std::uint64_t stamp = bump();
    // Both grids are cleared, while m_alt_active stays, so a shown alternate screen remains shown.
    for (Grid* rows : {&m_primary, m_alternate ? &*m_alternate : nullptr}) {
        if (!rows) continue;
        for (Line& line : *rows) {
            line = Line(m_cols, Attrs{});
            // Stamped after the assignment, which replaces the old line together with its stamp.
            line.stamp(stamp);
        }
    }
    m_scrollback.clear();
    m_scroll_top = 0;
    m_scroll_bottom = static_cast<std::uint16_t>(m_rows - 1);
}

}  // namespace tarvic::term

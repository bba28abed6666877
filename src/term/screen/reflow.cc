// Re-wrapping at a new width: logical lines out of soft-wrapped rows, split again, with the
// cursor kept on its character.
#include "term/screen/reflow.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

namespace tarvic::term {
namespace {

struct CellRef {
    const Line* line;
    std::size_t col;
    const StoredCell& stored() const { return line->stored(col); }
};

struct OutPos {
    std::size_t row;
    std::size_t col;
};

// Splits logical lines into rows of `width` cells, tracking where the cursor's cell lands.
class Rewrapper {
  public:
    Rewrapper(std::size_t width, const Attrs& blank) : m_width(width), m_blank(blank) {}

    // Records the cursor at column `col` of the row added next.
    void mark_cursor(std::size_t col) {
        m_cursor_line = m_logical_count;
        m_cursor_offset = m_buffer.size() + col;
    }

    // Adds the cells of one row; a row that does not continue on the next ends a logical line.
    void add_row(const Line& line) {
        for (std::size_t c = 0; c < line.size(); ++c) m_buffer.push_back({&line, c});
        if (!line.wrapped()) {
            finish_line(true);
            m_unpacked.clear();
        }
    }

    // A history row, unpacked for as long as its logical line is being built.
    void add_row(const PackedLine& line) { add_row(m_unpacked.emplace_back(line.unpack())); }

    // After the last row: a line still open (its last row was wrapped) is kept when something
    // is left of it once its trailing blanks are gone.
    void finish() { finish_line(false); }

    std::vector<Line>& rows() { return m_rows; }
    const std::optional<OutPos>& cursor() const { return m_cursor; }

  private:
    void finish_line(bool keep_empty) {
        while (!m_buffer.empty() && m_buffer.back().stored().is_default_blank())
            m_buffer.pop_back();
        if (!m_buffer.empty() || keep_empty) {
            bool has_cursor = m_cursor_line == m_logical_count;
            split(has_cursor ? std::min(m_cursor_offset, m_buffer.size()) : SIZE_MAX);
            ++m_logical_count;
        }
        m_buffer.clear();
    }

    void start_row() {
        m_rows.emplace_back();
        m_rows.back().reserve(m_width);
        m_used = 0;
    }

    void end_row(bool wrapped) {
        m_rows.back().push_back_blanks(m_width - m_used, m_blank);
        m_rows.back().set_wrapped(wrapped);
    }

    // Re-wraps the buffered logical line; `cursor` is the cursor's offset into it, or SIZE_MAX.
    void split(std::size_t cursor) {
        start_row();
        // Where the last wide cell was placed, for a cursor on its continuation cell.
        OutPos wide_lead{0, 0};
        bool after_wide = false;
        for (std::size_t i = 0; i < m_buffer.size(); ++i) {
            const StoredCell& cell = m_buffer[i].stored();
            if (cell.width() == 0) {
                // Continuation cells are made again after their wide cell; a cursor on one stays
                // on the right half.
                if (i == cursor && after_wide) m_cursor = OutPos{wide_lead.row, wide_lead.col + 1};
                continue;
            }
            std::size_t w = cell.width();
            if (m_used + w > m_width) {
                end_row(true);
                start_row();
            }
            Line& row = m_rows.back();
            if (i == cursor) m_cursor = OutPos{m_rows.size() - 1, m_used};
            if (w > m_width) {
                // A wide character on a one-column screen can never be shown.
                row.push_back_blanks(1, cell.attrs());
                after_wide = false;
                m_used += 1;
                continue;
            }
            row.push_back_from(*m_buffer[i].line, m_buffer[i].col);
            if (w == 2) {
                wide_lead = OutPos{m_rows.size() - 1, m_used};
                after_wide = true;
                row.push_back_continuation(cell.attrs());
            }
            m_used += w;
        }
        if (cursor == m_buffer.size()) {
            // Just after the last character: next to it, or on the last column of a full row.
            m_cursor = OutPos{m_rows.size() - 1, std::min(m_used, m_width - 1)};
        }
        end_row(false);
    }

    std::size_t m_width;
    Attrs m_blank;
    std::vector<CellRef> m_buffer;
    std::deque<Line> m_unpacked;
    std::vector<Line> m_rows;
    std::size_t m_used = 0;
    std::size_t m_logical_count = 0;
    std::size_t m_cursor_line = SIZE_MAX;
    std::size_t m_cursor_offset = 0;
    std::optional<OutPos> m_cursor;
};

}  // namespace

ReflowResult reflow_cols(std::uint16_t new_cols, std::uint16_t new_rows, const Grid& grid,
                         const Scrollback& scrollback, std::uint16_t cursor_row,
                         std::uint16_t cursor_col, const Attrs& blank) {
    const std::size_t width = std::max<std::size_t>(new_cols, 1);
    const std::size_t height = std::max<std::size_t>(new_rows, 1);
    Rewrapper wrapper(width, blank);
    for (const PackedLine& line : scrollback.lines()) wrapper.add_row(line);
    for (std::size_t r = 0; r < grid.size(); ++r) {
        if (r == cursor_row) wrapper.mark_cursor(cursor_col);
        wrapper.add_row(grid[r]);
    }
    wrapper.finish();

    std::vector<Line>& rows = wrapper.rows();
    if (rows.empty()) rows.emplace_back(width, blank);
    const std::optional<OutPos>& cursor = wrapper.cursor();

    // Blank rows at the bottom go first, never the cursor's row or one above it.
    std::size_t extra = rows.size() > height ? rows.size() - height : 0;
    std::size_t cut = 0;
    while (cut < extra && rows.back().is_removable_blank() &&
           (!cursor || rows.size() - 1 > cursor->row)) {
        rows.pop_back();
        ++cut;
    }
    extra = rows.size() > height ? rows.size() - height : 0;

    ReflowResult out{Scrollback(scrollback.max_lines(), scrollback.total_pushed()), {}, 0, 0};
    // Rows the new history would drop at once are not copied into it.
    std::size_t skip = extra > scrollback.max_lines() ? extra - scrollback.max_lines() : 0;
    out.scrollback.skip(skip);
    for (std::size_t i = skip; i < extra; ++i) out.scrollback.push(std::move(rows[i]));
    out.grid.reserve(height);
    for (std::size_t i = extra; i < rows.size(); ++i) out.grid.push_back(std::move(rows[i]));
    while (out.grid.size() < height) out.grid.emplace_back(width, blank);

    if (cursor) {
        bool above = cursor->row < extra;
        out.cursor_row =
            above ? 0 : static_cast<std::uint16_t>(std::min(cursor->row - extra, height - 1));
        out.cursor_col = above ? 0 : static_cast<std::uint16_t>(cursor->col);
    } else {
        out.cursor_row = static_cast<std::uint16_t>(std::min<std::size_t>(cursor_row, height - 1));
        out.cursor_col = static_cast<std::uint16_t>(std::min<std::size_t>(cursor_col, width - 1));
    }
    return out;
}

}  // namespace tarvic::term

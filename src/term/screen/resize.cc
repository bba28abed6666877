// Changing the screen's size: the primary grid re-wrapped or cut, the alternate grid fitted.
#include <algorithm>

#include "term/screen/reflow.h"
#include "term/screen/screen.h"

namespace tarvic::term {

void Screen::resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t& cursor_row,
                    std::uint16_t& cursor_col, const Attrs& blank) {
    const std::uint16_t new_cols = std::clamp<std::uint16_t>(cols, 1, MAX_COLS);
    const std::uint16_t new_rows = std::clamp<std::uint16_t>(rows, 1, MAX_ROWS);
    if (new_cols == m_cols && new_rows == m_rows) return;
    if (new_cols == m_cols) {
        change_height(new_rows, cursor_row, blank);
    } else {
        ReflowResult out =
            reflow_cols(new_cols, new_rows, m_primary, m_scrollback, cursor_row, cursor_col, blank);
        m_primary = Grid(std::move(out.grid));
        m_scrollback = std::move(out.scrollback);
        cursor_row = out.cursor_row;
        cursor_col = out.cursor_col;
    }
    m_cols = new_cols;
    m_rows = new_rows;
    fit_alternate(blank);
    m_scroll_top = 0;
    m_scroll_bottom = static_cast<std::uint16_t>(m_rows - 1);
    stamp_rows(grid(), 0, m_rows, bump());
}

// Same width, another height. Fewer rows: blank rows below the cursor go first, then rows from
// the top move into the scrollback and the cursor moves up with its text. More rows: blank rows
// at the bottom; nothing comes back from the scrollback.
void Screen::change_height(std::uint16_t rows, std::uint16_t& cursor_row, const Attrs& blank) {
    std::vector<Line>& primary = m_primary.rows();
    if (rows > primary.size()) {
        primary.resize(rows, Line(m_cols, blank));
    } else {
        std::size_t excess = primary.size() - rows;
        while (excess > 0 && primary.size() - 1 > cursor_row &&
               primary.back().is_removable_blank()) {
            primary.pop_back();
            --excess;
        }
        for (std::size_t i = 0; i < excess; ++i) m_scrollback.push(std::move(primary[i]));
        primary.erase(primary.begin(), primary.begin() + static_cast<std::ptrdiff_t>(excess));
        cursor_row =
            static_cast<std::uint16_t>(cursor_row - std::min<std::size_t>(excess, cursor_row));
    }
    cursor_row = std::min<std::uint16_t>(cursor_row, static_cast<std::uint16_t>(rows - 1));
}

// The alternate grid is never re-wrapped: rows are cut or padded to the width, rows beyond the
// height are dropped from the top (they do not go to the scrollback), missing rows are added at
// the bottom.
void Screen::fit_alternate(const Attrs& blank) {
    if (!m_alternate) return;
    std::vector<Line>& alt = m_alternate->rows();
    for (Line& line : alt) line.resize(m_cols, blank);
    if (alt.size() > m_rows) {
        alt.erase(alt.begin(), alt.begin() + static_cast<std::ptrdiff_t>(alt.size() - m_rows));
    } else {
        alt.resize(m_rows, Line(m_cols, blank));
    }
}

}  // namespace tarvic::term

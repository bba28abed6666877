// The screen: primary and alternate grids, scroll region, scrollback and change stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "term/cell.h"
#include "term/screen/grid.h"
#include "term/screen/line.h"
#include "term/screen/scrollback.h"
#include "term/unicode.h"

namespace tarvic::term {

// The largest screen: one size request cannot make the grids take gigabytes.
inline constexpr std::uint16_t MAX_COLS = 1000;
inline constexpr std::uint16_t MAX_ROWS = 1000;

class Screen {
  public:
    // Each of cols and rows is kept between 1 and MAX_COLS or MAX_ROWS.
    Screen(std::uint16_t cols, std::uint16_t rows);

    std::uint16_t cols() const { return m_cols; }
    std::uint16_t rows() const { return m_rows; }
    std::uint16_t scroll_top() const { return m_scroll_top; }
    std::uint16_t scroll_bottom() const { return m_scroll_bottom; }
    // The caller keeps top <= bottom < rows.
    void set_scroll_region(std::uint16_t top, std::uint16_t bottom);
    bool alt_active() const { return m_alt_active; }
    std::uint64_t generation() const { return m_generation; }

    const Grid& primary() const { return m_primary; }
    const std::optional<Grid>& alternate() const { return m_alternate; }
    // The grid shown: the alternate one while it is active.
    const Grid& active() const;
    Scrollback& scrollback() { return m_scrollback; }
    const Scrollback& scrollback() const { return m_scrollback; }

    // Raises the change counter (it stays at its largest value) and returns the new value.
    std::uint64_t bump();
    // A row of the active grid, for the state's own erasing and wrapping; row < rows.
    Line& line(std::uint16_t row) { return grid()[row]; }
    // Raises the counter and stamps one row of the active grid with it.
    void touch(std::uint16_t row);

    void put_cell(std::uint16_t row, std::uint16_t col, std::string_view text, const Attrs& attrs,
                  std::uint8_t width);
    void put_cell(std::uint16_t row, std::uint16_t col, const Cell& cell) {
        put_cell(row, col, cell.text, cell.attrs, cell.width);
    }
    // A cluster of width 1 or 2 at (row, col), a wide one with its continuation cell; the other
    // half of a wide character it overwrites becomes a blank. It must fit in the row.
    void put_cluster(std::uint16_t row, std::uint16_t col, const ClusterView& cluster,
                     const Attrs& attrs, const Attrs& blank);
    // Clusters of one code point side by side from col, as put_cluster would write them one after
    // the other, as many as fit in the row.
    SimplePlaced put_simple(std::uint16_t row, std::uint16_t col,
                            std::span<const SimpleCluster> clusters, const Attrs& attrs,
                            const Attrs& blank);
    // Printable ASCII as narrow cells from col; the run must fit in the row.
    void put_ascii(std::uint16_t row, std::uint16_t col, std::string_view run, const Attrs& attrs);
    Cell cell(std::uint16_t row, std::uint16_t col) const;

    void scrub_wide_partners(std::uint16_t row, std::uint16_t col, std::uint16_t width,
                             const Attrs& blank);
    void erase_cells(std::uint16_t row, std::uint16_t col, std::uint16_t n, const Attrs& blank);
    void delete_cells(std::uint16_t row, std::uint16_t col, std::uint16_t n, const Attrs& blank);
    void insert_cells(std::uint16_t row, std::uint16_t col, std::uint16_t n, const Attrs& blank);
    void erase_lines(std::uint16_t from, std::uint16_t to, const Attrs& blank);
    void scroll_up_n(std::uint16_t n, const Attrs& blank);
    void scroll_down_n(std::uint16_t n, const Attrs& blank);
    void delete_lines(std::uint16_t row, std::uint16_t n, const Attrs& blank);
    void insert_lines(std::uint16_t row, std::uint16_t n, const Attrs& blank);
    void enter_alt_screen();
    void leave_alt_screen();
    void reset();
    // New size (each between 1 and MAX_COLS or MAX_ROWS). The primary grid and the scrollback are
    // re-wrapped on a change of width; on a change of height blank rows below the cursor are cut,
    // rows go into the scrollback or blank rows are added. The alternate grid is cut or padded.
    // The cursor is the primary screen's; it follows its text.
    void resize(std::uint16_t cols, std::uint16_t rows, std::uint16_t& cursor_row,
                std::uint16_t& cursor_col, const Attrs& blank);

  private:
    Grid& grid();
    Grid blank_grid(const Attrs& attrs) const;
    void mend_cut(Line& line, std::size_t start, std::size_t end, const Attrs& blank);
    void stamp_rows(Grid& grid, std::size_t from, std::size_t to, std::uint64_t stamp);
    void change_height(std::uint16_t rows, std::uint16_t& cursor_row, const Attrs& blank);
    void fit_alternate(const Attrs& blank);

    Grid m_primary;
    std::optional<Grid> m_alternate;
    Scrollback m_scrollback;
    std::uint64_t m_generation = 1;
    std::uint16_t m_cols;
    std::uint16_t m_rows;
    std::uint16_t m_scroll_top = 0;
    std::uint16_t m_scroll_bottom;
    bool m_alt_active = false;
};

}  // namespace tarvic::term

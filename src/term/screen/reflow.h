// Re-wrapping the primary screen and the scrollback at a new width.
#pragma once

#include <cstdint>

#include "term/cell.h"
#include "term/screen/grid.h"
#include "term/screen/line.h"
#include "term/screen/scrollback.h"

namespace tarvic::term {

struct ReflowResult {
    Scrollback scrollback;
    // Exactly the requested number of rows, each `cols` cells wide.
    std::vector<Line> grid;
    std::uint16_t cursor_row = 0;
    std::uint16_t cursor_col = 0;
};

// Joins soft-wrapped rows of the scrollback and the grid into logical lines, drops their trailing
// default blanks and splits them again at `new_cols` (at least 1) columns. The cursor stays on
// the character it was on; rows that no longer fit above the grid become the new scrollback,
// numbered on from the old one's `total_pushed`.
ReflowResult reflow_cols(std::uint16_t new_cols, std::uint16_t new_rows, const Grid& grid,
                         const Scrollback& scrollback, std::uint16_t cursor_row,
                         std::uint16_t cursor_col, const Attrs& blank);

}  // namespace tarvic::term

// SGR: the sequence that changes the pen's colours, flags and underline.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "term/cell.h"
#include "term/parser/params.h"

namespace tarvic::term::sgr {

void apply(Attrs& pen, const CsiParams& params);

// The colour of a bare 38, 48 or 58 followed by `rest` (the parameters after it), and how many
// of those parameters it used: whole groups, a sub-parameter going with the one before it.
std::pair<std::optional<Color>, std::size_t> parse_extended_color_semi(
    std::span<const CsiParam> rest);

// The colour of a 38:..., 48:... or 58:... group, given its sub-parameters.
std::optional<Color> parse_extended_color_colon(std::span<const CsiParam> subs);

}  // namespace tarvic::term::sgr

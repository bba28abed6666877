// Icon names of display settings and the one-glyph text that stands for each in terminal output.
#pragma once

#include <string_view>

namespace tarvic::commands::icons {

// The glyph of a known icon name (exact, case-sensitive match), else "·" (U+00B7). Returns a
// constant text and allocates nothing.
std::string_view icon_for_name(std::string_view name);

}  // namespace tarvic::commands::icons

// "Did you mean" suggestions for mistyped command words and option names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::cli::args {

// Jaro similarity of two texts, from 0 (nothing alike) to 1 (equal), over their bytes.
double jaro(std::string_view a, std::string_view b);

// The candidate most similar to `typed`, when one is similar enough (similarity above 0.7); the
// later candidate wins a tie.
std::optional<std::string> best_suggestion(std::string_view typed,
                                           const std::vector<std::string>& candidates);

}  // namespace tarvic::cli::args

// Jaro similarity for suggestions.
#include "cli/args/suggest.h"

#include <algorithm>

namespace tarvic::cli::args {

// Scores how alike two texts are and picks the candidate most like what was typed. jaro first
// pairs equal bytes that lie close together, then counts how many pairs come in a different order,
// and blends both counts into one score. best_suggestion calls it once per candidate and remembers
// the highest score so far.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    // Half the longer length minus one, so lengths 6 and 5 allow a distance of 2. Length 1 halves
    // to 0, where the unsigned subtraction would wrap around.
    const std::size_t range =
        std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
    std::vector<bool> a_matched(a.size()), b_matched(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t lo = i > range ? i - range : 0;
        const std::size_t hi = std::min(b.size(), i + range + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (!b_matched[j] && a[i] == b[j]) {
                a_matched[i] = b_matched[j] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Both flag lists hold the same number of matches, so the inner scan for the next matched
        // byte of b stops before its end.
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    // Swapped bytes are counted from both sides: "martha" and "marhta" match 6 bytes with 2 out of
    // place, giving 1 transposition and (1 + 1 + 5/6) / 3, about 0.944.
    transpositions /= 2;
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions)) / m) /
           3.0;
}

std::optional<std::string> best_suggestion(std::string_view typed,
                                           const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    double best_score = 0.7;
    for (const std::string& candidate : candidates) {
        const double score = jaro(typed, candidate);
        if (score > best_score || (best && score == best_score)) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

}  // namespace tarvic::cli::args

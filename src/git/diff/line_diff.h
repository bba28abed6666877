// The added and deleted lines of two texts, counted without libgit2 where its diff is sure to
// find a shortest edit script: then its counts are those of every shortest one.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvic::git::diff {

struct LineCount {
    std::size_t additions = 0;
    std::size_t deletions = 0;
    friend bool operator==(const LineCount&, const LineCount&) = default;
};

// The counts of a patch from `old_text` to `new_text` (a side without text does not exist), as
// libgit2's patch with the default options gives them; none where that patch could differ from
// a shortest edit script or see binary content, which libgit2 must then count itself: a control
// byte or a byte-order mark, a large text, more than a few hundred changed lines, or a changed
// line that occurs often in the other text (which libgit2 may leave out of its matching).
std::optional<LineCount> count_shortest(std::optional<std::string_view> old_text,
                                        std::optional<std::string_view> new_text);

}  // namespace tarvic::git::diff

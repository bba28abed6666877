// GET /api/diff: the Markdown files under the doc roots that the branch changed since it left
// the base branch, cut into change blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dev/http.h"

namespace tarvic::git {
struct DiffHunk;
struct DiffLine;
}  // namespace tarvic::git

namespace tarvic::dev {

struct AppState;

// One change block: a run of deleted and added lines with no blank line after a non-blank one.
struct DiffHunkOut {
    std::uint32_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
    std::string old_text, new_text;
    friend bool operator==(const DiffHunkOut&, const DiffHunkOut&) = default;
};

// The blocks of one hunk, in line order.
std::vector<DiffHunkOut> hunk_to_subhunks(const git::DiffHunk& hunk);

Response get_diff(const AppState& state);

}  // namespace tarvic::dev

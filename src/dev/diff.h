// GET /api/diff: the Markdown files under the doc roots that the branch changed since it left
// the base branch, cut into change blocks.
#pragma once

#include "dev/http.h"

namespace tarvic::dev {

struct AppState;

Response get_diff(const AppState& state);

}  // namespace tarvic::dev

// GET /api/status: the project, the git user, the version, the doc roots and the artifact the
// server's working directory belongs to.
#pragma once

#include "dev/http.h"

namespace tarvic::dev {

struct AppState;

inline constexpr std::string_view VERSION = "0.1.0";

Response get_status(const AppState& state);

}  // namespace tarvic::dev

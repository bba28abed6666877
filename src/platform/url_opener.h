// Handing a URL to the desktop's opener (xdg-open), which finds the application for its scheme.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::platform {

// Runs `xdg-open <url>` (an argument vector, never a shell) and waits for it; the failure's text
// when it cannot be run or reports a failure.
Result<void, std::string> open_url(std::string_view url);

}  // namespace tarvic::platform

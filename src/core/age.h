// Short ages such as 42s, 5m, 3h or 2d, for session listings.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"

namespace tarvic::time {

// The age of an RFC 3339 timestamp (any offset) at the clock's current time, as
// format_duration_since gives it; "unknown" when the text does not parse.
std::string format_age(std::string_view timestamp, const Clock& clock = system_clock());

// Whole seconds from `then` to `now` (a future `then` counts as 0) in the largest unit that
// fits, rounded down: "{}s" below a minute, "{}m" below an hour, "{}h" below a day, else "{}d".
std::string format_duration_since(TimePoint now, TimePoint then);

}  // namespace tarvic::time

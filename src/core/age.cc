// Age texts for timestamps.
#include "core/age.h"

#include <fmt/core.h>

#include <cstdint>

namespace tarvic::time {

std::string format_age(std::string_view timestamp, const Clock& clock) {
    const auto then = rfc3339::parse(timestamp);
    if (!then) return "unknown";
    return format_duration_since(clock.now(), *then);
}

namespace {

// Whole seconds from `then` to `now`, rounded down; negative when `then` lies ahead. Counted in
// whole seconds first: the nanosecond difference of two far-apart times does not fit 64 bits.
std::int64_t whole_seconds_between(TimePoint now, TimePoint then) {
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto then_seconds = std::chrono::floor<std::chrono::seconds>(then);
    const bool borrow = (now - now_seconds) < (then - then_seconds);
    return (now_seconds - then_seconds).count() - (borrow ? 1 : 0);
}

}  // namespace

std::string format_duration_since(TimePoint now, TimePoint then) {
    const std::int64_t seconds = whole_seconds_between(now, then);
    if (seconds <= 0) return "0s";
    if (seconds < 60) return fmt::format("{}s", seconds);
    if (seconds < 3600) return fmt::format("{}m", seconds / 60);
    if (seconds < 86400) return fmt::format("{}h", seconds / 3600);
    return fmt::format("{}d", seconds / 86400);
}

}  // namespace tarvic::time

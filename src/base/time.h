// Points in time as UTC, RFC 3339 text in and out, and an injectable clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvic {

// UTC time with nanosecond precision.
using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

namespace rfc3339 {

enum class Offset { Z, PlusZero };  // "Z" (JSON) or "+00:00" (database)

// UTC text "2025-01-31T12:00:05.250Z": the seconds' fraction in the fewest of 0, 3, 6 or 9 digits
// that show it exactly.
std::string format(TimePoint time, Offset offset = Offset::Z);

// Reads RFC 3339 text with any offset ("Z", "z", "+02:00"), 'T' or 't' (or a space) between date
// and time, any number of fraction digits (kept to nanoseconds). nullopt when it does not parse.
std::optional<TimePoint> parse(std::string_view text);

}  // namespace rfc3339

// The current time; tests substitute their own.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

// The system's real-time clock.
const Clock& system_clock();

}  // namespace tarvic

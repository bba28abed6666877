// Tests of the age texts.
#include "core/age.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvic::time {
namespace {

using namespace std::chrono;

// Checks the age texts against a clock that stands still, so that exact texts can be expected. The
// duration cases call format_duration_since with a time counted back from NOW, and the timestamp
// cases go through format_age and its parser.
class FixedClock : public Clock {
  public:
    explicit FixedClock(TimePoint now) : m_now(now) {}
    TimePoint now() const override { return m_now; }

  private:
    TimePoint m_now;
};

const TimePoint NOW = sys_days{year{2025} / 3 / 1} + hours{12};

TEST(AgeTest, UnitBoundaries) {
    // Values on both sides of each unit change. Fractions round down, so 59 s plus 999'999'999 ns
    // is still "59s"; a negative age puts `then` ahead of `now`.
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {seconds{0}, "0s"},      {milliseconds{999}, "0s"},
        {seconds{59}, "59s"},    {seconds{59} + nanoseconds{999'999'999}, "59s"},
        {seconds{60}, "1m"},     {seconds{119}, "1m"},
        {seconds{3599}, "59m"},  {seconds{3600}, "1h"},
        {seconds{86399}, "23h"}, {seconds{86400}, "1d"},
        {days{400}, "400d"},     {-seconds{1}, "0s"},
        {-days{3}, "0s"},        {-nanoseconds{1}, "0s"},
    };
    for (const auto& [age, text] : cases) {
        EXPECT_EQ(format_duration_since(NOW, NOW - age), text) << age.count();
    }
}

TEST(AgeTest, FarApartTimesDoNotOverflow) {
    const TimePoint early = *rfc3339::parse("1700-01-01T00:00:00.5Z");
    const TimePoint late = *rfc3339::parse("2250-01-01T00:00:00.25Z");
    const auto span = sys_days{year{2250} / 1 / 1} - sys_days{year{1700} / 1 / 1};
    // The early time has the larger fraction (.5 against .25), so the last day is a quarter second
    // short and does not count.
    EXPECT_EQ(format_duration_since(late, early), std::to_string(span.count() - 1) + "d");
    EXPECT_EQ(format_duration_since(early, late), "0s");
}

TEST(AgeTest, FormatAgeOfTimestampText) {
    const FixedClock clock(NOW);
    // The clock reads 12:00 UTC: 13:55 at +02:00 is 11:55 UTC, hence "5m".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2025-03-01T11:59:18Z", "42s"},
        {"2025-03-01T13:55:00+02:00", "5m"},
        {"2025-03-01T09:00:00.999Z", "2h"},
        {"2025-02-27T12:00:00Z", "2d"},
        {"2025-03-01T12:00:01Z", "0s"},  // in the future
        {"2026-01-01T00:00:00Z", "0s"},
        {"yesterday", "unknown"},
        {"", "unknown"},
        {"2025-02-30T12:00:00Z", "unknown"},
    };
    for (const auto& [timestamp, text] : cases) {
        EXPECT_EQ(format_age(timestamp, clock), text) << timestamp;
    }
}

}  // namespace
}  // namespace tarvic::time

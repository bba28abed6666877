// Tests of RFC 3339 formatting and parsing.
#include "base/time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvic {
namespace {

using namespace std::chrono;

// Builds the expected time from calendar arithmetic alone, so the parser is not checked against
// itself. The fields are not validated; hours, minutes and seconds are simply added to midnight.
TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
           nanoseconds{ns};
}

TEST(Rfc3339Test, FormatsWithFewestFractionDigits) {
    // The fraction widens in steps of three digits: 1'500'000 ns is no whole number of
    // milliseconds but is 1500 microseconds, hence ".001500". The 1969 case is -500'000'000 ns;
    // flooring to the day, where truncation would give 1970-01-01, leaves 23:59:59.5 after
    // midnight.
    const std::vector<std::pair<TimePoint, std::string>> cases = {
        {at(2025, 1, 31, 12, 0, 5), "2025-01-31T12:00:05Z"},
        {at(2025, 1, 31, 12, 0, 5, 250'000'000), "2025-01-31T12:00:05.250Z"},
        {at(2025, 1, 31, 12, 0, 5, 1'000'000), "2025-01-31T12:00:05.001Z"},
        {at(2025, 1, 31, 12, 0, 5, 1'500'000), "2025-01-31T12:00:05.001500Z"},
        {at(2025, 1, 31, 12, 0, 5, 1'000), "2025-01-31T12:00:05.000001Z"},
        {at(2025, 1, 31, 12, 0, 5, 1), "2025-01-31T12:00:05.000000001Z"},
        {at(2025, 1, 31, 12, 0, 5, 999'999'999), "2025-01-31T12:00:05.999999999Z"},
        {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
        {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500Z"},
        {at(2024, 2, 29, 23, 59, 59), "2024-02-29T23:59:59Z"},
    };
    for (const auto& [time, text] : cases) {
        EXPECT_EQ(rfc3339::format(time), text);
        EXPECT_EQ(rfc3339::parse(text), time) << text;
    }
}

TEST(Rfc3339Test, FormatsDatabaseOffset) {
    EXPECT_EQ(rfc3339::format(at(2025, 6, 1, 8, 30, 0, 120'000'000), rfc3339::Offset::PlusZero),
              "2025-06-01T08:30:00.120+00:00");
}

TEST(Rfc3339Test, ParsesAnyOffsetToUtc) {
    const TimePoint noon = at(2025, 1, 31, 12, 0, 0);
    // The offset is subtracted: 14:00 at +02:00 is 12:00, and 06:30 at -05:30 is 06:30 plus 5:30.
    // A short fraction is scaled up, so ".5" becomes 500'000'000 ns, while digits past the ninth
    // are dropped, not rounded. The last case moves back across a year boundary.
    const std::vector<std::pair<std::string, TimePoint>> cases = {
        {"2025-01-31T12:00:00Z", noon},
        {"2025-01-31t12:00:00z", noon},
        {"2025-01-31 12:00:00+00:00", noon},
        {"2025-01-31T14:00:00+02:00", noon},
        {"2025-01-31T06:30:00-05:30", noon},
        {"2025-02-01T00:00:00+12:00", noon},
        {"2025-01-31T12:00:00-00:00", noon},
        {"2025-01-31T12:00:00.5Z", noon + milliseconds{500}},
        {"2025-01-31T12:00:00.123456789123Z", noon + nanoseconds{123'456'789}},
        {"2025-01-01T00:30:00+01:00", at(2024, 12, 31, 23, 30, 0)},
    };
    for (const auto& [text, time] : cases) EXPECT_EQ(rfc3339::parse(text), time) << text;
}

TEST(Rfc3339Test, RefusesInvalidText) {
    // Some texts fail while fields are read, such as the full-width digits, whose bytes lie
    // outside '0' to '9'. Others read well and fail the range checks, such as February 30. The
    // last two lie 9'223'372'800 seconds either side of 1970, past the parser's limit of
    // 9'223'372'035.
    for (const char* text : {
             "",
             "2025-01-31",
             "2025-01-31T12:00:00",   // no offset
             "2025-01-31T12:00Z",     // no seconds
             "2025-1-31T12:00:00Z",   // one-digit month
             "2025-02-30T12:00:00Z",  // no such day
             "2023-02-29T12:00:00Z",  // not a leap year
             "2025-13-01T12:00:00Z",
             "2025-00-01T12:00:00Z",
             "2025-01-00T12:00:00Z",
             "2025-01-31T24:00:00Z",
             "2025-01-31T12:60:00Z",
             "2025-01-31T12:00:60Z",   // leap second
             "2025-01-31T12:00:00.Z",  // empty fraction
             "2025-01-31T12:00:00+2:00",
             "2025-01-31T12:00:00+0200",
             "2025-01-31T12:00:00+24:00",
             "2025-01-31T12:00:00+01:60",
             "2025-01-31T12:00:00Z ",  // trailing text
             " 2025-01-31T12:00:00Z",
             "2025-01-31X12:00:00Z",
             "９９９９-01-31T12:00:00Z",
             "2262-04-12T00:00:00Z",  // beyond the nanosecond range
             "1677-09-21T00:00:00Z",
         }) {
        EXPECT_EQ(rfc3339::parse(text), std::nullopt) << text;
    }
}

TEST(Rfc3339Test, SystemClockIsNearTheRealTime) {
    // Lookup before :: ignores functions, so this is the std::chrono class and not
    // tarvic::system_clock. The two readings bracket the tested one, provided the system clock is
    // not set back in between.
    const auto before = system_clock::now();
    const TimePoint now = tarvic::system_clock().now();
    const auto after = system_clock::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tarvic

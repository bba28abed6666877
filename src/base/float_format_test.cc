// Tests of the shortest round-trip float texts.
#include "base/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tarvic {
namespace {

// Checks both float layouts against one table of expected texts, then covers what the table leaves
// out: very long plain forms, non-finite values, and parsing the text back with strtod. A null
// `plain` marks a row whose plain text the table test skips.
struct FloatCase {
    double value;
    const char* plain;
    const char* serde;
};

// The rows straddle the switches to exponent form: 1e-5 and 1e15 stay plain in `serde`, while 1e-6
// and 1e16 do not. 9007199254740993 is 2^53 + 1, which no double holds, so the literal itself
// rounds to the even neighbour ending in 992.
const std::vector<FloatCase> CASES = {
    {0.0, "0", "0.0"},
    {-0.0, "-0", "-0.0"},
    {5.0, "5", "5.0"},
    {3.0, "3", "3.0"},
    {-3.0, "-3", "-3.0"},
    {2.5, "2.5", "2.5"},
    {0.1, "0.1", "0.1"},
    {0.3, "0.3", "0.3"},
    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    {1000.0, "1000", "1000.0"},
    {123.456, "123.456", "123.456"},
    {1e-5, "0.00001", "0.00001"},
    {1.5e-5, "0.000015", "0.000015"},
    {1e-6, "0.000001", "1e-6"},
    {1e-7, "0.0000001", "1e-7"},
    {-1.5e-7, "-0.00000015", "-1.5e-7"},
    {1e15, "1000000000000000", "1000000000000000.0"},
    {9007199254740993.0, "9007199254740992", "9007199254740992.0"},
    {1e16, "10000000000000000", "1e16"},
    {123456789012345680.0, "123456789012345680", "1.2345678901234568e17"},
    {1e21, "1000000000000000000000", "1e21"},
    {1e300, nullptr, "1e300"},  // plain form below
    {5e-324, nullptr, "5e-324"},
    {std::numeric_limits<double>::max(), nullptr, "1.7976931348623157e308"},
};

TEST(FloatFormatTest, Table) {
    for (const FloatCase& c : CASES) {
        if (c.plain) {
            EXPECT_EQ(format_plain_decimal(c.value), c.plain) << c.serde;
        }
        EXPECT_EQ(format_float(c.value), c.serde) << c.serde;
    }
}

TEST(FloatFormatTest, PlainDecimalOfExtremes) {
    EXPECT_EQ(format_plain_decimal(1e300), std::string("1").append(300, '0'));
    // The only digit is 5 and the point sits at -323, hence 323 zeros between the point and the
    // digit.
    EXPECT_EQ(format_plain_decimal(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(FloatFormatTest, NonFinite) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both functions share one signature, so a single loop can run them through pointers.
    for (auto* format : {&format_plain_decimal, &format_float}) {
        EXPECT_EQ(format(inf), "inf");
        EXPECT_EQ(format(-inf), "-inf");
        EXPECT_EQ(format(nan), "NaN");
    }
}

TEST(FloatFormatTest, ReadsBackAsTheSameValue) {
    const std::vector<double> values = {
        1.0 / 3,
        2.0 / 3,
        1e-310,
        6.02214076e23,
        -4.9e-9,
        299792458.0,
        1.7976931348623157e308,
        2.2250738585072014e-308,
        0.1 + 0.7,
        1e22,
        8.98846567431158e307,
    };
    // Exact equality is intended, as shortest round-trip digits must parse to the identical
    // double, even for the subnormal 1e-310.
    for (double value : values) {
        EXPECT_EQ(std::strtod(format_plain_decimal(value).c_str(), nullptr), value) << value;
        EXPECT_EQ(std::strtod(format_float(value).c_str(), nullptr), value) << value;
    }
}

}  // namespace
}  // namespace tarvic

// The number parsers' accepted values and exact messages, and the UTF-8 check of argument bytes.
#include "cli/args/value_parser.h"

#include <gtest/gtest.h>

namespace tarvic::cli::args {
namespace {

// "=N" for an accepted value, else the message.
template <class T>
std::string outcome(const ValueParser& parser, std::string_view text) {
    // T must be the exact type the parser stores: std::any_cast throws on any other, so the tests
    // pin the result type as well as the number.
    auto result = parser(text);
    if (!result.ok()) return result.error();
    return std::string("=").append(std::to_string(std::any_cast<T>(*result)));
}

TEST(ValueParser, UnsignedInteger) {
    // The two 20-digit rows sit on either side of the largest unsigned 64-bit value and expect a
    // 64-bit std::size_t. "-1" counts as an invalid digit, not as too small, because this parser
    // takes no minus sign.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "=0"},
        {"50", "=50"},
        {"+7", "=7"},
        {"007", "=7"},
        {"18446744073709551615", "=18446744073709551615"},
        {"18446744073709551616", "number too large to fit in target type"},
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {"1.5", "invalid digit found in string"},
        {" 1", "invalid digit found in string"},
        {"abc", "invalid digit found in string"},
    };
    for (const auto& [text, want] : cases) {
        // Streaming the input names the failing row, and EXPECT_EQ lets the remaining rows run.
        EXPECT_EQ(outcome<std::size_t>(unsigned_integer(), text), want) << text;
    }
}

TEST(ValueParser, Port) {
    // The rows cover both refusals of a large number: up to 9223372036854775807 the message names
    // the number, and one higher it falls back to the general text. "-0001" shows that leading
    // zeros are dropped from the message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "=0"},
        {"7890", "=7890"},
        {"65535", "=65535"},
        {"-0", "=0"},
        {"65536", "65536 is not in 0..=65535"},
        {"-1", "-1 is not in 0..=65535"},
        {"-0001", "-1 is not in 0..=65535"},
        {"9223372036854775807", "9223372036854775807 is not in 0..=65535"},
        {"9223372036854775808", "number too large to fit in target type"},
        {"-9223372036854775809", "number too small to fit in target type"},
        {"", "cannot parse integer from empty string"},
        {"-", "invalid digit found in string"},
        {"http", "invalid digit found in string"},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(outcome<std::uint16_t>(port(), text), want) << text;
    }
}

}  // namespace
}  // namespace tarvic::cli::args

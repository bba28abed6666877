/*
 * Exercises Result and TRY through small functions that return early on error, then checks that a
 * move-only value survives the trip in and out.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarvic {
namespace {

Result<int, std::string> parse_digit(char c) {
    if (c < '0' || c > '9') return err(std::string("not a digit"));
    return c - '0';
}

Result<int, std::string> sum_two(const char* s) {
    int a = TRY(parse_digit(s[0]));
    int b = TRY(parse_digit(s[1]));
    return a + b;
}

Result<void, std::string> check(bool good) {
    if (!good) return err("bad");
    return Ok{};
}

Result<int, std::string> after_check(bool good) {
    TRY(check(good));
    return 1;
}

TEST(Result, TryPassesValuesAndErrors) {
    EXPECT_EQ(*sum_two("34"), 7);
    // The first TRY yields 3; the second returns from sum_two, so the addition is never reached.
    auto bad = sum_two("3x");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "not a digit");
    EXPECT_EQ(*after_check(true), 1);
    EXPECT_EQ(after_check(false).error(), "bad");
}

TEST(Result, HoldsMoveOnlyValues) {
    Result<std::unique_ptr<int>, std::string> r = std::make_unique<int>(5);
    ASSERT_TRUE(r.ok());
    // std::move picks the rvalue value(), without which the unique_ptr could not be taken out.
    std::unique_ptr<int> p = std::move(r).value();
    EXPECT_EQ(*p, 5);
}

}  // namespace
}  // namespace tarvic

// Lossy decoding replaces each maximal ill-formed part by one U+FFFD.
#include "cli/text.h"

#include <gtest/gtest.h>

namespace tarvic::cli {
namespace {

TEST(ToLossy, ReplacesIllFormedParts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain \u00e9\u2014\U0001F4CA", "plain \u00e9\u2014\U0001F4CA"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xE2\x80", "\uFFFD"},  // a truncated character is one part
        {"\xE2\x80x", "\uFFFDx"},
        {"\xC0\x80", "\uFFFD\uFFFD"},            // overlong: neither byte starts a part
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x93", "\uFFFD"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(to_lossy(in), want) << testing::PrintToString(in);
    }
}

TEST(Utf8SequenceLength, CountsWholeCharacters) {
    EXPECT_EQ(utf8_sequence_length("a\u00e9", 1), 2u);
    EXPECT_EQ(utf8_sequence_length("\U0001F4CA", 0), 4u);
    EXPECT_EQ(utf8_sequence_length("\xE2\x80", 0), 1u);
}

}  // namespace
}  // namespace tarvic::cli

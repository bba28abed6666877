// UTF-8 coding: well-formed sequences, decoding, and lossy conversion by maximal ill-formed parts.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvic::utf8 {
namespace {

// The ill-formed cases sit just past the limits that valid_prefix() sets: after E0 the second byte
// must be at least A0, after ED at most 9F, after F4 at most 8F. The "abcdefgh" case fills one
// whole eight-byte word, so the stray byte is met by the loop after ascii_prefix().
TEST(Utf8, IsValid) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii text that is longer than eight bytes", true},
        {"héllo wörld ✓ 😀", true},
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate U+D800
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"abcdefgh\x80", false},  // stray continuation after the fast path
        {"\xe2\x9c", false},      // truncated
        {"x\xff", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid(text), valid) << text;
}

TEST(Utf8, Next) {
    // The characters take 1, 2, 3 and 4 bytes, so FF stands at offset 10. The cut E2 9C gives two
    // replacement characters here, because next() steps one byte past an error, while lossy()
    // gives one for the whole part.
    const std::string text = "a\u00e9\u4e2d\U0001f600\xff\xe2\x9c!";
    std::vector<std::pair<char32_t, std::size_t>> got;
    // The loop needs no increment: next() moves pos by at least one byte, even on an error.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next(text, pos);
        // pos is already the offset after the character, which is why the first expected pair
        // holds 1 and not 0.
        got.emplace_back(c, pos);
    }
    const std::vector<std::pair<char32_t, std::size_t>> want = {
        {U'a', 1},    {0xE9, 3},    {0x4E2D, 6},  {0x1F600, 10},
        {0xFFFD, 11}, {0xFFFD, 12}, {0xFFFD, 13}, {U'!', 14},
    };
    EXPECT_EQ(got, want);
}

TEST(Utf8, LossyReplacesIllFormedParts) {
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
        {"\xF0\x9F\x93\xF0\x9F\x93\x8A", "\uFFFD\U0001F4CA"},
        {"\xEF\xBF\xBD\xFF", "\uFFFD\uFFFD"},  // a replacement character stays one
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(lossy(in), want) << testing::PrintToString(in);
        // Whatever the input, the result must be well-formed.
        EXPECT_TRUE(is_valid(lossy(in)));
    }
}

TEST(Utf8, CharLengthCountsWholeCharacters) {
    EXPECT_EQ(char_length("a\u00e9", 0), 1u);
    EXPECT_EQ(char_length("a\u00e9", 1), 2u);
    EXPECT_EQ(char_length("\U0001F4CA", 0), 4u);
    // An ill-formed start counts as one byte, so a caller stepping by this length still moves on.
    EXPECT_EQ(char_length("\xE2\x80", 0), 1u);
    EXPECT_EQ(char_length("\xED\xA0\x80", 0), 1u);
}

TEST(Utf8, EncodeDecodesBackAtEveryLength) {
    // The values lie on both sides of each change of length: 7F and 80, 7FF and 800, FFFF and
    // 10000.
    for (char32_t cp :
         {U'\0', U'A', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800},
          char32_t{0xFFFD}, char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string text;
        append(text, cp);
        EXPECT_EQ(text.size(), encoded_size(cp));
        EXPECT_EQ(single(text), cp);
        std::size_t pos = 0;
        EXPECT_EQ(next(text, pos), cp);
        // For U+FFFD this check matters most: next() returns the same value on an error, but then
        // advances by one byte instead of three.
        EXPECT_EQ(pos, text.size());
    }
    EXPECT_EQ(single("ab"), std::nullopt);
    EXPECT_EQ(single("\xC0\x80"), std::nullopt);
}

}  // namespace
}  // namespace tarvic::utf8

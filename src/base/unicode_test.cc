// Tests of the Unicode helpers: trimming, properties, case mapping and UTF-8 decoding.
#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvic::unicode {
namespace {

struct TrimCase {
    std::string text;
    std::string start;
    std::string end;
};

TEST(UnicodeTest, TrimsWhiteSpaceProperty) {
    const std::vector<TrimCase> cases = {
        {"", "", ""},
        {"abc", "abc", "abc"},
        {" \t\n\v\f\rabc \r\n", "abc \r\n", " \t\n\v\f\rabc"},
        {"   ", "", ""},
        // NBSP, ideographic space, line separator, NEL: White_Space.
        {"\u00a0\u3000x\u2028\u0085", "x\u2028\u0085", "\u00a0\u3000x"},
        // Zero-width space and BOM are not White_Space.
        {"\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff"},
        // Inner spaces stay.
        {" a b ", "a b ", " a b"},
        // Invalid bytes are kept and stop the trimming.
        {" \xff \xc2", "\xff \xc2", " \xff \xc2"},
        // A truncated NBSP (lone 0xA0 continuation byte) is not white space.
        {"x \xa0", "x \xa0", "x \xa0"},
        {"\xe3\x80\x80", "", ""},  // U+3000 alone
    };
    for (const TrimCase& c : cases) {
        EXPECT_EQ(trim_start(c.text), c.start) << c.text;
        EXPECT_EQ(trim_end(c.text), c.end) << c.text;
        EXPECT_EQ(trim(c.text), trim_end(trim_start(c.text))) << c.text;
    }
}

TEST(UnicodeTest, Properties) {
    EXPECT_TRUE(is_white_space(U' '));
    EXPECT_TRUE(is_white_space(U'\u2003'));
    EXPECT_FALSE(is_white_space(U'\u200b'));
    EXPECT_FALSE(is_white_space(U'x'));
    EXPECT_FALSE(is_white_space(U'\x1c'));  // not White_Space, though some libraries trim it

    for (char32_t c : {U'a', U'Z', U'é', U'ß', U'Ж', U'中', U'\u0345'}) {
        EXPECT_TRUE(is_alphabetic(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'0', U'_', U'-', U' ', U'١', U'😀', char32_t{0x110000}}) {
        EXPECT_FALSE(is_alphabetic(c)) << static_cast<unsigned>(c);
    }
}

TEST(UnicodeTest, FullCaseMapping) {
    const std::vector<std::pair<std::string, std::string>> upper = {
        {"", ""},     {"abc-XYZ_09", "ABC-XYZ_09"}, {"straße", "STRASSE"}, {"ß", "SS"}, {"ﬁ", "FI"},
        {"éà", "ÉÀ"}, {"istanbul", "ISTANBUL"},  // root locale: no Turkish dotted İ
    };
    for (const auto& [in, out] : upper) EXPECT_EQ(to_upper(in), out) << in;

    const std::vector<std::pair<std::string, std::string>> lower = {
        {"ABC-xyz", "abc-xyz"},
        {"ÉÀ", "éà"},
        {"İ", "i\u0307"},
        {"ΟΔΟΣ", "οδος"},  // final sigma
        {"ẞ", "ß"},
    };
    for (const auto& [in, out] : lower) EXPECT_EQ(to_lower(in), out) << in;
}

TEST(UnicodeTest, CaseMappingKeepsInvalidBytes) {
    EXPECT_EQ(to_upper("a\xff"
                       "b"),
              "A\xff"
              "B");
    EXPECT_EQ(to_upper("é\xff"
                       "b"),
              "É\xff"
              "B");
    EXPECT_EQ(to_lower("\xc3"
                       "A"),
              "\xc3"
              "a");
}

TEST(UnicodeTest, ValidUtf8) {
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
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(UnicodeTest, DecodeNext) {
    const std::string text = "a\u00e9\u4e2d\U0001f600\xff\xe2\x9c!";
    std::vector<std::pair<char32_t, std::size_t>> got;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = decode_next(text, pos);
        got.emplace_back(c, pos);
    }
    const std::vector<std::pair<char32_t, std::size_t>> want = {
        {U'a', 1},    {0xE9, 3},    {0x4E2D, 6},  {0x1F600, 10},
        {0xFFFD, 11}, {0xFFFD, 12}, {0xFFFD, 13}, {U'!', 14},
    };
    EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tarvic::unicode

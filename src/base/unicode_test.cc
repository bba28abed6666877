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

}  // namespace
}  // namespace tarvic::unicode

// Tests of the strict JSON reader: exact messages and positions, number kinds, strings, marks.
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarvic::json {
namespace {

// Pins parse() to exact outcomes, mostly through tables of an input and what it must give.
// ErrorCase pairs an input with the complete ParseError::text(), so one string fixes message, line
// and column together. The other tests cover the nesting limit, the kind chosen for a number,
// decoded strings, the marks on values and keys, and null members. They check ok() first, and
// mostly stop there on failure, because the value or error is read straight afterwards.
struct ErrorCase {
    std::string input;
    std::string text;
};

TEST(JsonParse, ErrorsCarryMessageAndPosition) {
    // Two column rules meet in this table. An error at a character uses its 1-based column, so
    // "[1,]" gives 4 for the bracket; an error at the end of the input uses the number of bytes on
    // the last line, so "[1," gives 3. Range errors point at the last character of the number:
    // "1e400" gives 5.
    const ErrorCase cases[] = {
        // end of input
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        // structure
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"[,1]", "expected value at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[]]", "trailing characters at line 1 column 3"},
        {"{\n  \"a\": [1,\n    2,]\n}", "trailing comma at line 3 column 7"},
        {"{\"a\": 1}\r\n\r\n  {}", "trailing characters at line 3 column 3"},
        // numbers
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1x", "trailing characters at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e400]", "number out of range at line 1 column 9"},
        {std::string("1").append(400, '0'), "number out of range at line 1 column 401"},
        {"0.0000001e99999999999999999999", "number out of range at line 1 column 30"},
        // strings
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("a\)", "EOF while parsing a string at line 1 column 3"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\U0041")", "invalid escape at line 1 column 3"},
        {R"("\u12x4")", "invalid escape at line 1 column 6"},
        {R"("\u12")", "invalid escape at line 1 column 6"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uD800\uD800")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
        {R"("\uD800\)", "EOF while parsing a string at line 1 column 8"},
        {"\"a\tb\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[\n\"a\nb\"]",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 3"},
        {std::string("\"\0\"", 3),
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
        {"\"ab\xC3\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 2"},          // overlong
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},      // surrogate
        {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // > U+10FFFF
        {"\"\x80\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xC3", "EOF while parsing a string at line 1 column 2"},
        {"{\"k\xFF\":1}", "invalid unicode code point at line 1 column 4"},
    };
    for (const ErrorCase& c : cases) {
        auto result = parse(c.input);
        // Fatal, because error() on the next line needs a failed result; the input is printed to
        // identify the row.
        ASSERT_FALSE(result.ok()) << c.input;
        EXPECT_EQ(result.error().text(), c.text) << c.input;
    }
}

// Wraps the number 1 in `depth` pairs: depth 2 with brackets gives "[[1]]". The scalar inside adds
// no level, so `depth` is exactly the number of containers the reader opens.
std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += "1";
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
}

TEST(JsonParse, NestingLimitIs127Levels) {
    // 127 is the deepest nesting accepted and 128 the first refused, so these calls and the two
    // after them hold both sides of MAX_DEPTH, for arrays and for objects.
    EXPECT_TRUE(parse(nested(127, "[", "]")).ok());
    EXPECT_TRUE(parse(nested(127, "{\"a\":", "}")).ok());
    auto arrays = parse(nested(128, "[", "]"));
    ASSERT_FALSE(arrays.ok());
    EXPECT_EQ(arrays.error().text(), "recursion limit exceeded at line 1 column 128");
    auto objects = parse(nested(128, "{\"a\":", "}"));
    ASSERT_FALSE(objects.ok());
    // Each opening unit is five bytes, so 127 of them fill 635 columns and the refused brace
    // stands at 636.
    EXPECT_EQ(objects.error().text(), "recursion limit exceeded at line 1 column 636");
    // Far deeper input fails the same way without exhausting the stack.
    auto deep = parse(std::string(1'000'000, '['));
    ASSERT_FALSE(deep.ok());
    // The brackets are never closed, yet the error is the depth limit and not an end of input: the
    // reader stops at the 128th bracket and does not see the rest.
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, IntegersKeepExactKinds) {
    struct Case {
        std::string input;
        Value expected;
    };
    // Rows sit on the edges between kinds: 2^64 - 1 is the last UInt and 2^64 the first to become
    // a float; -2^63 is the last Int and one below it a float. "1.0" and "1e2" are floats although
    // their values are whole, because a fraction or exponent decides the kind. "1e-400" is too
    // small for a double and reads as zero instead of failing.
    const Case cases[] = {
        {"0", Value(std::uint64_t{0})},
        {"42", Value(std::uint64_t{42})},
        {"18446744073709551615", Value(std::uint64_t{18446744073709551615u})},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-1", Value(std::int64_t{-1})},
        {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"1.0", Value(1.0)},
        {"2.5", Value(2.5)},
        {"1e2", Value(100.0)},
        {"1E+2", Value(100.0)},
        {"-25e-1", Value(-2.5)},
        {"0.1", Value(0.1)},
        {"1.7976931348623157e308", Value(1.7976931348623157e308)},
        {"5e-324", Value(5e-324)},
        {"1e-400", Value(0.0)},
    };
    for (const Case& c : cases) {
        auto result = parse(c.input);
        ASSERT_TRUE(result.ok()) << c.input << ": " << result.error().text();
        EXPECT_EQ(*result, c.expected) << c.input;
        EXPECT_EQ(result->style, ScalarStyle::Plain) << c.input;
    }
    // "-0" and underflowing negatives keep their sign as floats.
    for (const char* input : {"-0", "-0.0", "-1e-400"}) {
        auto result = parse(input);
        // Checks the kind before as_float() is called; "-0" has no fraction or exponent, so it
        // reaches the float reader only because the integer reader declines it.
        ASSERT_TRUE(result.ok() && result->is_float()) << input;
        // Uses the sign bit because -0.0 == 0.0 holds, so an equality check could not tell whether
        // the sign was lost.
        EXPECT_TRUE(std::signbit(result->as_float())) << input;
    }
}

TEST(JsonParse, StringsDecodeEscapesAndKeepUtf8) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {R"("")", ""},
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00!")", "\xF0\x9F\x98\x80!"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"h\xC3\xA9llo \xF0\x9F\x98\x80 \x7F\"", "h\xC3\xA9llo \xF0\x9F\x98\x80 \x7F"},
        {"\"\xEF\xBB\xBF\"", "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        auto result = parse(c.input);
        ASSERT_TRUE(result.ok()) << c.input << ": " << result.error().text();
        ASSERT_TRUE(result->is_string()) << c.input;
        EXPECT_EQ(result->as_string(), c.expected) << c.input;
        // Decoding must leave the style alone: a string is DoubleQuoted whether or not it
        // contained escapes.
        EXPECT_EQ(result->style, ScalarStyle::DoubleQuoted) << c.input;
    }
}

TEST(JsonParse, ValuesCarryTheirPositions) {
    // Holds a line break, a nested object and a repeated key, so one parse covers marks on both
    // lines. The second line starts with a space, which is why its first key stands at column 2.
    auto result = parse("{\"a\": [true, null],\n \"b\": {\"c\": \"x\"}, \"a\": -1.5}");
    ASSERT_TRUE(result.ok()) << result.error().text();
    const Value& root = *result;
    EXPECT_EQ(root.mark, (Mark{1, 1}));
    ASSERT_EQ(root.as_map().size(), 3u);  // the duplicate key is kept for record readers
    const MapEntry& a = root.as_map()[0];
    EXPECT_EQ(a.key.mark, (Mark{1, 2}));
    EXPECT_EQ(a.key.style, ScalarStyle::DoubleQuoted);
    EXPECT_EQ(a.value.mark, (Mark{1, 7}));
    // Elements carry marks of their own, not that of the array: the bracket is at column 7, `true`
    // at 8 and `null` at 14.
    EXPECT_EQ(a.value.as_seq()[0].mark, (Mark{1, 8}));
    EXPECT_EQ(a.value.as_seq()[1].mark, (Mark{1, 14}));
    EXPECT_TRUE(a.value.as_seq()[1].is_null());
    const MapEntry& b = root.as_map()[1];
    EXPECT_EQ(b.key.mark, (Mark{2, 2}));
    EXPECT_EQ(b.value.as_map()[0].value.mark, (Mark{2, 13}));
    // The repeated "a" is a third entry in source order with its own value and mark; it neither
    // replaces nor merges with the first.
    const MapEntry& again = root.as_map()[2];
    EXPECT_EQ(again.key.as_string(), "a");
    EXPECT_EQ(again.value, Value(-1.5));
    EXPECT_EQ(again.value.mark, (Mark{2, 24}));
}

TEST(JsonParse, NullStaysApartFromAbsent) {
    auto result = parse(R"({"a": null})");
    ASSERT_TRUE(result.ok());
    // Fatal, since the next line dereferences the pointer. A member written as null is found and
    // holds a null value, while a missing one gives nullptr, so callers can tell the two apart.
    ASSERT_NE(result->find("a"), nullptr);
    EXPECT_TRUE(result->find("a")->is_null());
    EXPECT_EQ(result->find("b"), nullptr);
}

TEST(JsonParse, WhiteSpaceAroundTheValue) {
    // Places all four white space characters around the value and spaces inside the empty
    // containers, where the reader must skip them before it looks for the closing bracket.
    auto result = parse(" \t\r\n [ 1 , { } , [ ] ] \n\n ");
    ASSERT_TRUE(result.ok()) << result.error().text();
    ASSERT_EQ(result->as_seq().size(), 3u);
    EXPECT_EQ(result->mark, (Mark{2, 2}));
    EXPECT_TRUE(result->as_seq()[1].is_map());
    EXPECT_TRUE(result->as_seq()[2].is_seq());
}

}  // namespace
}  // namespace tarvic::json

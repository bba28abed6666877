// Tests of JSON writing: escaping, key order of both forms, invalid UTF-8, the ordered writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace tarvic::json {
namespace {

// Sends each input through quote(), dump() and append_quoted(), which must agree on the same
// expected text.
TEST(JsonQuote, EscapesOnlyQuoteBackslashAndControls) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The string of controls is given its length, 6, because it begins with a NUL that would
    // otherwise end it. The literal after \xFF is split since the b would be read as another hex
    // digit.
    const Case cases[] = {
        {"plain / text", R"("plain / text")"},
        {"\"q\" and \\", R"("\"q\" and \\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0\x01\x0B\x0E\x1A\x1F", 6), R"("\u0000\u0001\u000b\u000e\u001a\u001f")"},
        {"\x7F", "\"\x7F\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028 stays raw
        // invalid UTF-8 is replaced, never thrown
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote(c.input), c.expected) << c.input;
        EXPECT_EQ(dump(nlohmann::json(c.input)), c.expected) << c.input;
        // Starting from a text that is not empty shows that only the new string is appended. For
        // ill-formed input this also covers the restart, which cuts the text back to where the
        // string began and must keep the bracket.
        std::string appended = "[";
        append_quoted(appended, c.input);
        EXPECT_EQ(appended, "[" + c.expected) << c.input;
    }
}

// Takes the library's own output as the reference. The arguments ask for compact text with
// non-ASCII left raw, and for ill-formed UTF-8 to be replaced, where the default would throw.
TEST(JsonQuote, MatchesNlohmannWithReplacement) {
    for (std::string text :
         {std::string("plain"), std::string("q\"b\\s/"), std::string("\x01\x1f\n\t\b\f\r\x7f", 9),
          std::string("\xc3\xa9\xe5\xad\x97"), std::string("bad\xff")}) {
        std::string ours;
        append_quoted(ours, text);
        EXPECT_EQ(ours, nlohmann::json(text).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace));
    }
}

// Strings are scanned eight bytes at a time: a byte that needs escaping (or a broken sequence)
// is found wherever it sits in a block, and at every length.
TEST(JsonQuote, EscapesAtEveryPosition) {
    const std::string specials[] = {
        "\"", "\\", "\n", "\x1f", std::string(1, '\0'), "\xc3\xa9", "\xff", "\xe5\xad",
        "\xed\xa0\x80", "\xe0\x80\x80", "\xf4\x90\x80\x80", "\xf0\x9f\x98",
        "\xe5\xad\x97\"\xc3\xa9\\\xf0\x9f\x98\x80",
        // Bytes just above one to escape, which a borrow in the
        // eight-byte test may flag too.
        "\x1f !", "\"#$", "\\]^", std::string("\0\x01 ", 3), "\n\x20\x21\x0a\x21"};
    for (const std::string& special : specials) {
        // Lengths 0 to 20 cover texts shorter than one block of eight, texts of two blocks and the
        // tail left for the byte loop. With the inner loop, the special text starts at every
        // offset, so sequences also straddle block borders.
        for (std::size_t length = 0; length <= 20; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text(length, 'a');
                text.insert(at, special);
                std::string ours;
                append_quoted(ours, text);
                EXPECT_EQ(ours, nlohmann::json(text).dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace))
                    << length << " " << at;
                // append_quoted_well_formed() does not check UTF-8, so it is compared only where
                // its precondition holds; entries such as a lone \xff are left out.
                if (utf8::is_valid(text)) {
                    std::string well_formed;
                    append_quoted_well_formed(well_formed, text);
                    EXPECT_EQ(well_formed, ours) << length << " " << at;
                }
            }
        }
    }
}

// Byte order puts capitals first (B is 0x42, Z 0x5A), then the underscore (0x5F), then small
// letters (from 0x61). The non-ASCII key comes last as its first byte, 0xC3, compares as unsigned.
// "a" goes before "aa", being its prefix.
TEST(JsonDump, GenericValueSortsKeysByByte) {
    Value map = Value::map();
    for (const char* key : {"b", "a", "B", "\xC3\xA9", "aa", "_", "Z"})
        map.push(Value(key), Value(1));
    EXPECT_EQ(dump(to_json(map)),
              "{\"B\":1,\"Z\":1,\"_\":1,\"a\":1,\"aa\":1,\"b\":1,\"\xC3\xA9\":1}");
}

// Members are pushed in one order and expected in another, because the generic object sorts them.
// The largest unsigned value would not fit a signed integer, 3.0 keeps its ".0" so that it still
// reads as a float, and NaN becomes null.
TEST(JsonDump, ConvertsEveryKind) {
    Value map = Value::map();
    map.push(Value("null"), Value());
    map.push(Value("bool"), Value(true));
    map.push(Value("int"), Value(std::int64_t{-5}));
    map.push(Value("uint"), Value(std::numeric_limits<std::uint64_t>::max()));
    map.push(Value("float"), Value(2.5));
    map.push(Value("whole"), Value(3.0));
    map.push(Value("nan"), Value(std::nan("")));
    Value seq = Value::seq();
    seq.push(Value("x"));
    seq.push(Value::map());
    map.push(Value("seq"), seq);
    EXPECT_EQ(dump(to_json(map)), R"({"bool":true,"float":2.5,"int":-5,"nan":null,"null":null,)"
                                  R"("seq":["x",{}],"uint":18446744073709551615,"whole":3.0})");
}

// Pins the points where the notation changes: 1e-5 is written out but 1e-6 takes an exponent, and
// 1e15 is written out but 1e16 is not. Negative zero keeps its sign.
TEST(JsonDump, FloatsTakeTheShortestSerdeForm) {
    nlohmann::json floats = {1e-5, 1e-6, 1.5e-7, 1e15, 1e16, 1e300, 3.0, -0.0, 0.1, -2.5e-300};
    EXPECT_EQ(dump(floats),
              "[0.00001,1e-6,1.5e-7,1000000000000000.0,1e16,1e300,3.0,-0.0,0.1,-2.5e-300]");
}

// Integer, boolean and null keys become their JSON text. Of the two "k" entries the first
// survives, so "second" is nowhere in the output.
TEST(JsonDump, NonTextKeysAndDuplicates) {
    Value map = Value::map();
    map.push(Value(1), Value("int"));
    map.push(Value(true), Value("bool"));
    map.push(Value(), Value("null"));
    map.push(Value("k"), Value("first"));
    map.push(Value("k"), Value("second"));
    EXPECT_EQ(dump(to_json(map)), R"({"1":"int","k":"first","null":"null","true":"bool"})");
}

TEST(JsonDump, PrettyUsesTwoSpaces) {
    auto parsed = parse(R"({"b": {}, "a": [1, "x"], "c": []})");
    // Stops the test here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(dump_pretty(to_json(*parsed)),
              "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": {},\n  \"c\": []\n}");
}

TEST(JsonDump, ParsedTextRoundTrips) {
    const char* text =
        R"({"a":[1,-2,2.5,1e+300,"\u0001\"\\"],"b":{"c":null,"d":false},)"
        R"("e":18446744073709551615,"f":-9223372036854775808,"g":"\u00e9\ud83d\ude00"})";
    auto parsed = parse(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    EXPECT_EQ(dump(to_json(*parsed)),
              "{\"a\":[1,-2,2.5,1e300,\"\\u0001\\\"\\\\\"],\"b\":{\"c\":null,\"d\":false},"
              "\"e\":18446744073709551615,\"f\":-9223372036854775808,"
              "\"g\":\"\xC3\xA9\xF0\x9F\x98\x80\"}");
}

// Shaped like the records that use the writer: optional members, a nested record, a map.
struct Sample {
    std::string id;
    std::optional<std::string> artifact_id;
    std::string author;
    std::uint32_t line_number = 0;
    std::int64_t timestamp = 0;
    std::optional<bool> is_checkbox;
    std::optional<bool> checkbox_checked;
    std::optional<std::uint8_t> heading_level;
    std::optional<std::string> short_hash;
};

// Passes the optional members straight to the writer, which leaves out those that are unset. The
// nested objects are finished in writers of their own and inserted with raw(); replies gets no
// members and so gives {}.
std::string write_sample(const Sample& s) {
    ObjectWriter commit;
    commit.text("hash", "abc").text("shortHash", s.short_hash);
    ObjectWriter replies;
    ObjectWriter w;
    w.text("id", s.id)
        .text("artifactId", s.artifact_id)
        .text("author", s.author)
        .unsigned_integer("lineNumber", s.line_number)
        .integer("timestamp", s.timestamp)
        .boolean("isCheckbox", s.is_checkbox)
        .boolean("checkboxChecked", s.checkbox_checked)
        .unsigned_integer("headingLevel", s.heading_level)
        .raw("commit", commit.finish())
        .raw("replies", replies.finish());
    return w.finish();
}

// An optional holding false is set and is written; only an empty one is left out. The second
// sample swaps which members are set, so both outcomes are seen for each optional.
TEST(JsonObjectWriter, KeepsDeclarationOrderAndLeavesOutUnset) {
    Sample sample{"c-1", "TRV-1", "Jane \"J\" Doe\n", 4294967295u, -12, false, {}, {}, {}};
    EXPECT_EQ(write_sample(sample),
              R"({"id":"c-1","artifactId":"TRV-1","author":"Jane \"J\" Doe\n",)"
              R"("lineNumber":4294967295,"timestamp":-12,"isCheckbox":false,)"
              R"("commit":{"hash":"abc"},"replies":{}})");
    sample = Sample{"c-2", {}, "x", 1, 2, {}, true, 3, "ab"};
    EXPECT_EQ(write_sample(sample),
              R"({"id":"c-2","author":"x","lineNumber":1,"timestamp":2,"checkboxChecked":true,)"
              R"("headingLevel":3,"commit":{"hash":"abc","shortHash":"ab"},"replies":{}})");
}

TEST(JsonObjectWriter, FinishLeavesAnEmptyWriter) {
    ObjectWriter w;
    w.integer("n", 1);
    EXPECT_EQ(w.finish(), R"({"n":1})");
    // Finishing again without a member shows that nothing of the first object is left behind.
    EXPECT_EQ(w.finish(), "{}");
    w.integer("m", 2);
    // No comma before "m": finish() has also reset the first-member flag.
    EXPECT_EQ(w.finish(), R"({"m":2})");
}

// Records nested in records are written straight into one text, unset members as null on request.
TEST(JsonObjectWriter, WritesOntoACallersText) {
    std::string out = "[";
    // Writes a whole object onto the text it is given, closing it itself; the outer writer
    // supplies only the key in front.
    const auto inner = [](std::string& text) {
        ObjectWriter(text).null("n").boolean("b", std::optional<bool>(), Absent::Null).close();
    };
    // The chain covers both treatments of an unset value: the empty optional for "left out" writes
    // neither key nor comma, while Absent::Null writes the key with null. A set optional is
    // written normally even with Absent::Null, as -3 shows.
    ObjectWriter(out)
        .text("a", "x")
        .member("inner", inner)
        .member("left out", std::optional<decltype(inner)>())
        .unsigned_integer("u", std::optional<unsigned>(), Absent::Null)
        .text("t", std::optional<std::string>(), Absent::Null)
        .integer("i", std::optional<int>(-3), Absent::Null)
        .close();
    // The comma between the two objects is the caller's to write, as a new writer knows nothing of
    // what stands before its brace.
    out += ",";
    ObjectWriter(out).close();
    out += "]";
    EXPECT_EQ(out, R"([{"a":"x","inner":{"n":null,"b":null},"u":null,"t":null,"i":-3},{}])");
}

TEST(JsonPretty, LaysOutCompactText) {
    struct Case {
        std::string_view compact, laid_out;
    };
    // Covers empty containers, which stay on one line, at the top level and nested. In the last
    // case, the string holding one escaped backslash must end at the quote right after it.
    const Case cases[] = {
        {R"({})", "{}"},
        {R"([])", "[]"},
        {R"("x")", R"("x")"},
        {R"({"a":[],"b":{},"c":[1,{"d":null}]})",
         "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  "
         "]\n}"},
        // Braces, commas and colons inside strings, and escaped quotes, are text.
        {R"(["{,:}","a\"[b","\\"])", "[\n  \"{,:}\",\n  \"a\\\"[b\",\n  \"\\\\\"\n]"},
    };
    for (const Case& c : cases) EXPECT_EQ(pretty(c.compact), c.laid_out) << c.compact;
}

// The key holds a control character, so this also shows that keys are escaped on writing and come
// back unchanged from parse().
TEST(JsonObjectWriter, OutputReadsBack) {
    ObjectWriter w;
    w.text("k\x01", "v\xC3\xA9").integer("n", 7);
    auto parsed = parse(w.finish());
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    ASSERT_NE(parsed->find("k\x01"), nullptr);
    EXPECT_EQ(*parsed->find("k\x01"), Value("v\xC3\xA9"));
}

}  // namespace
}  // namespace tarvic::json

// Tests of the record reader's messages and its scalar, variant and map readers.
#include "base/record.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"

namespace tarvic::rec {
namespace {

// A scalar as the YAML reader gives it: its kind plus the text as written.
Value yaml_plain(Value value, std::string source) {
    // The kind stays as given and the text is kept beside it, which is how a boolean can later be
    // read back as "True" although its canonical text is "true".
    value.source = std::move(source);
    value.style = ScalarStyle::Plain;
    return value;
}

// Gives a value built in code a position, for the tests that check where an error is placed.
Value at(Value value, Mark mark) {
    value.mark = mark;
    return value;
}

// Folds a result into one comparable text. "ok" says nothing about the value that was read, so
// tests that care about it dereference the result as well.
template <class T>
std::string message(const R<T>& result) {
    return result.ok() ? "ok" : result.error().text();
}

TEST(RecordUnexpected, NamesValuesLikeSerde) {
    struct Case {
        Value value;
        std::string expected;
    };
    // Floats use the shortest digits that read back as the same double, written out without an
    // exponent: 1e21 becomes a 1 with 21 zeros and ".0", and -0.0 keeps its sign. The three-byte
    // string needs an explicit length because it starts with a NUL, which would otherwise end it
    // at once. The bytes C2 85 are the control character U+0085 and get escaped, while the é
    // before them stays as it is.
    const Case cases[] = {
        {Value(), "unit value"},
        {Value(true), "boolean `true`"},
        {Value(false), "boolean `false`"},
        {Value(std::int64_t{-5}), "integer `-5`"},
        {Value(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
        {Value(2.5), "floating point `2.5`"},
        {Value(3.0), "floating point `3.0`"},
        {Value(-0.0), "floating point `-0.0`"},
        {Value(0.1 + 0.2), "floating point `0.30000000000000004`"},
        {Value(1e21), "floating point `1000000000000000000000.0`"},
        {Value(1.5e20), "floating point `150000000000000000000.0`"},
        {Value(1e-7), "floating point `0.0000001`"},
        {Value(-1.25e-5), "floating point `-0.0000125`"},
        {Value(std::numeric_limits<double>::infinity()), "floating point `inf`"},
        {Value(-std::numeric_limits<double>::infinity()), "floating point `-inf`"},
        {Value(std::nan("")), "floating point `NaN`"},
        {Value("abc"), "string \"abc\""},
        {Value("say \"hi\"\\\n\t\r"), R"(string "say \"hi\"\\\n\t\r")"},
        {Value(std::string("\0\x1b\x7f", 3)), R"(string "\0\u{1b}\u{7f}")"},
        {Value("caf\xC3\xA9 \xC2\x85"), "string \"caf\xC3\xA9 \\u{85}\""},
        {Value::seq(), "sequence"},
        {Value::map(), "map"},
    };
    for (const Case& c : cases) EXPECT_EQ(unexpected(c.value), c.expected);
}

TEST(RecordMessages, Forms) {
    // Line first, then column. The checks on text() show the position appended; those on message
    // leave it out, so the mark does not appear there.
    const Mark mark{3, 7};
    const std::array<std::string_view, 3> abc{"a", "b", "c"};
    EXPECT_EQ(invalid_type(at(Value(5), mark), "a string").text(),
              "invalid type: integer `5`, expected a string at line 3 column 7");
    // This value carries no mark, so text() adds no position.
    EXPECT_EQ(invalid_value(Value(std::int64_t{-1}), "u32").text(),
              "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(invalid_length(3, "2 elements", mark).message,
              "invalid length 3, expected 2 elements");
    EXPECT_EQ(missing_field("name", mark).message, "missing field `name`");
    EXPECT_EQ(duplicate_field("name", mark).message, "duplicate field `name`");
    // The key holds a quote of its own, which has to come out escaped inside the quoted key.
    EXPECT_EQ(duplicate_entry("k\"", mark).message, R"(duplicate entry with key "k\"")");
    EXPECT_EQ(untagged_mismatch("FieldValue", mark).message,
              "data did not match any variant of untagged enum FieldValue");
    EXPECT_EQ(unknown_variant("x", {}, mark).message, "unknown variant `x`, there are no variants");
    // The wording depends on how many names there are, so prefixes of one table with one, two and
    // three names cover each form.
    EXPECT_EQ(unknown_variant("x", std::span(abc).first(1), mark).message,
              "unknown variant `x`, expected `a`");
    EXPECT_EQ(unknown_variant("x", std::span(abc).first(2), mark).message,
              "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(unknown_variant("x", abc, mark).message,
              "unknown variant `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(custom("anything", Mark{}).text(), "anything");
}

TEST(RecordScalars, IntegersAreExactAndRangeChecked) {
    // 2^63 is 9223372036854775808, one more than the largest i64, so it fits only the unsigned
    // kind: read_i64 must refuse it and read_u64 must return it.
    const Value big = Value(std::uint64_t{1} << 63);
    EXPECT_EQ(message(read_u32(Value(std::uint64_t{4294967295u}))), "ok");
    EXPECT_EQ(*read_u32(Value(7)), 7u);  // a YAML integer is signed
    EXPECT_EQ(message(read_u32(Value(std::uint64_t{4294967296u}))),
              "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(message(read_u32(Value(-1))), "invalid value: integer `-1`, expected u32");
    // A whole float is still the wrong type, not a value out of range, so the message starts with
    // "invalid type" where 4294967296 and -1 give "invalid value".
    EXPECT_EQ(message(read_u32(Value(1.0))), "invalid type: floating point `1.0`, expected u32");
    EXPECT_EQ(message(read_u32(Value("5"))), "invalid type: string \"5\", expected u32");
    EXPECT_EQ(message(read_u32(Value())), "invalid type: unit value, expected u32");
    EXPECT_EQ(message(read_u16(Value(65536))), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(message(read_u8(Value(256))), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(*read_u8(Value(255)), 255);
    EXPECT_EQ(message(read_i32(Value(std::int64_t{-2147483649}))),
              "invalid value: integer `-2147483649`, expected i32");
    // The smallest i32 is written as a subtraction because the literal 2147483648 does not fit an
    // int and would give the expression a wider type.
    EXPECT_EQ(*read_i32(Value(-2147483647 - 1)), -2147483647 - 1);
    EXPECT_EQ(message(read_i64(big)), "invalid value: integer `9223372036854775808`, expected i64");
    // Range is judged by the number, not by the signedness it is stored with: 2^63 - 1 held as
    // unsigned still reads as i64.
    EXPECT_EQ(*read_i64(Value(std::uint64_t{9223372036854775807u})), 9223372036854775807);
    EXPECT_EQ(message(read_u64(Value(-1))), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(*read_u64(big), std::uint64_t{1} << 63);
    EXPECT_EQ(message(read_i64(Value(2.5))), "invalid type: floating point `2.5`, expected i64");
}

TEST(RecordScalars, TextsBooleansAndFloats) {
    EXPECT_EQ(*read_string(Value("x")), "x");
    EXPECT_EQ(message(read_string(Value(5))), "invalid type: integer `5`, expected a string");
    // The text as written does not help here: read_string goes by the kind, so an unquoted true
    // stays a boolean. read_scalar_text is the reader that accepts it.
    EXPECT_EQ(message(read_string(yaml_plain(Value(true), "true"))),
              "invalid type: boolean `true`, expected a string");
    EXPECT_EQ(*read_bool(Value(false)), false);
    EXPECT_EQ(message(read_bool(Value("true"))),
              "invalid type: string \"true\", expected a boolean");
    // Signed and unsigned integers both widen to double, but a numeric string is not converted.
    EXPECT_EQ(*read_f64(Value(3)), 3.0);
    EXPECT_EQ(*read_f64(Value(std::uint64_t{7})), 7.0);
    EXPECT_EQ(*read_f64(Value(0.5)), 0.5);
    EXPECT_EQ(message(read_f64(Value("1"))), "invalid type: string \"1\", expected f64");
}

TEST(RecordScalars, ScalarTextTakesYamlScalarsAsWritten) {
    EXPECT_EQ(*read_scalar_text(yaml_plain(Value(2024), "2024")), "2024");
    EXPECT_EQ(*read_scalar_text(yaml_plain(Value(true), "True")), "True");
    EXPECT_EQ(*read_scalar_text(yaml_plain(Value(1.0), "1.0")), "1.0");
    EXPECT_EQ(*read_scalar_text(yaml_plain(Value(), "~")), "~");
    // An empty YAML value is a null whose text is empty, so the result is "" and not the canonical
    // "null".
    EXPECT_EQ(*read_scalar_text(yaml_plain(Value(), "")), "");
    EXPECT_EQ(*read_scalar_text(Value("0x10")), "0x10");
    // No source text was set from here on, so the text is made from the value itself, with 2.0
    // keeping its ".0".
    EXPECT_EQ(*read_scalar_text(Value(5)), "5");
    EXPECT_EQ(*read_scalar_text(Value(false)), "false");
    EXPECT_EQ(*read_scalar_text(Value(2.0)), "2.0");
    EXPECT_EQ(message(read_scalar_text(Value::seq())), "invalid type: sequence, expected a string");
}

enum class Side { Left, Right };
// Same order as Side, because read_enum casts the index: "right" is at index 1 and gives
// Side::Right.
constexpr std::array<std::string_view, 2> SIDE_NAMES{"left", "right"};

TEST(RecordVariants, EnumsByNameTable) {
    EXPECT_EQ(*read_enum<Side>(Value("right"), SIDE_NAMES), Side::Right);
    // Differs from "left" only in case, which is enough to be unknown.
    EXPECT_EQ(message(read_enum<Side>(at(Value("Left"), Mark{1, 9}), SIDE_NAMES)),
              "unknown variant `Left`, expected `left` or `right` at line 1 column 9");
    // YAML scalars are names as written; JSON numbers and nulls are no names.
    EXPECT_EQ(message(read_enum<Side>(yaml_plain(Value(3), "3"), SIDE_NAMES)),
              "unknown variant `3`, expected `left` or `right`");
    EXPECT_EQ(message(read_enum<Side>(Value(3), SIDE_NAMES)),
              "invalid type: integer `3`, expected variant identifier");
    EXPECT_EQ(message(read_enum<Side>(Value(), SIDE_NAMES)),
              "invalid type: unit value, expected variant identifier");
    EXPECT_EQ(message(read_enum<Side>(Value::map(), SIDE_NAMES)),
              "invalid type: map, expected variant identifier");
}

TEST(RecordSequences, ListsAndMaps) {
    Value list = Value::seq();
    list.push(Value("a"));
    // Only the element has a mark, so the position in the message must come from it and not from
    // the list.
    list.push(at(Value(2), Mark{4, 3}));
    EXPECT_EQ(message(read_strings(list)),
              "invalid type: integer `2`, expected a string at line 4 column 3");
    EXPECT_EQ(message(read_strings(Value("a"))), "invalid type: string \"a\", expected a sequence");
    // Drops the integer, leaving ["a"], which reads cleanly as texts.
    list.as_seq().pop_back();
    EXPECT_EQ(*read_strings(list), std::vector<std::string>{"a"});

    Value map = Value::map();
    // "b" goes in before "a", so a map that sorted its keys would fail the check on the first key
    // below.
    map.push(Value("b"), Value(1));
    map.push(Value("a"), Value(2));
    auto read = read_string_map(map, read_u32);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->begin()->first, "b");  // source order
    // push appends without looking for an equal key, which is how the map comes to hold "b" twice.
    // The mark sits on the second key, where the error is expected.
    map.push(at(Value("b"), Mark{5, 1}), Value(3));
    EXPECT_EQ(message(read_string_map(map, read_u32)),
              "duplicate entry with key \"b\" at line 5 column 1");
    EXPECT_EQ(message(read_string_map(list, read_u32)), "invalid type: sequence, expected a map");
}

TEST(RecordUntagged, FirstMatchingShapeWins) {
    // Both readers return text, since all alternatives of one union must yield the same type; the
    // number is converted after it has been read.
    auto as_text = [](const Value& v) -> R<std::string> { return TRY(read_string(v)); };
    auto as_number = [](const Value& v) -> R<std::string> {
        return std::to_string(TRY(read_u32(v)));
    };
    EXPECT_EQ(*read_untagged<std::string>(Value("x"), "Field", as_text, as_number), "x");
    EXPECT_EQ(*read_untagged<std::string>(Value(4), "Field", as_text, as_number), "4");
    // Null fails in both readers. Their own messages, such as "expected u32", are dropped, and the
    // single mismatch message stands at the value.
    EXPECT_EQ(
        message(read_untagged<std::string>(at(Value(), Mark{2, 4}), "Field", as_text, as_number)),
        "data did not match any variant of untagged enum Field at line 2 column 4");
}

TEST(RecordMapReader, KeysDuplicatesAndNulls) {
    // `skip` and `d` both appear twice, but `skip` is not asked for, so its repetition goes
    // unnoticed.
    auto parsed = json::parse(R"({"a": 1, "skip": 1, "skip": 2, "n": null, "d": 1, "d": 2})");
    ASSERT_TRUE(parsed.ok());
    // The reader points into the parsed tree, so `parsed` has to stay alive for as long as `m` is
    // used.
    auto m = MapReader::open(*parsed, "struct S");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(*m->required("a", read_u32), 1u);
    EXPECT_EQ(message(m->required("b", read_u32)), "missing field `b` at line 1 column 1");
    EXPECT_EQ(*m->optional("b", read_u32), std::nullopt);
    // The null under `n` is read in three ways: optional gives nullopt, while required and
    // with_default pass it to read_u32, which fails at the null itself in column 37. The fallback
    // 9 serves only for an absent key.
    EXPECT_EQ(*m->optional("n", read_u32), std::nullopt);
    EXPECT_EQ(message(m->required("n", read_u32)),
              "invalid type: unit value, expected u32 at line 1 column 37");
    EXPECT_EQ(*m->with_default("b", read_u32, 9u), 9u);
    EXPECT_EQ(message(m->with_default("n", read_u32, 9u)),
              "invalid type: unit value, expected u32 at line 1 column 37");
    // optional forgives absence and null but not repetition; the column is that of the second `d`.
    EXPECT_EQ(message(m->optional("d", read_u32)), "duplicate field `d` at line 1 column 51");
    EXPECT_EQ(message(m->get("A")), "ok");  // byte for byte
    // The result is a success that holds a null pointer, so a caller of get must check both before
    // using the value.
    EXPECT_EQ(*m->get("A"), nullptr);
    EXPECT_EQ(message(MapReader::open(Value::seq(), "struct S")),
              "invalid type: sequence, expected struct S");
}

}  // namespace
}  // namespace tarvic::rec

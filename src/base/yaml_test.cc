// Tests of the YAML reader: core-schema resolution, what the tree keeps, errors and limits.
#include "base/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>

namespace tarvic::yaml {
namespace {

// Runs YAML text through the parser and compares the resulting tree, or the reported error, with
// values written out by hand. Most tests go through two helpers that turn a failed parse into a
// test failure and a null value, so the checks after them still have something to compare. Tests
// of bad input, document streams and starting line numbers call the parser directly, because they
// look at the result object itself. The randomised test also feeds the tree to the writer and
// parses its output again.
Value parse_ok(std::string_view text) {
    auto result = parse(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().message);
    // EXPECT_TRUE records a failure without leaving the function, so a null value is returned here
    // instead of taking a value out of a failed result.
    return result.ok() ? std::move(result).value() : Value();
}

// The value of the single key "v" in "v: <text>".
Value scalar(std::string_view text) {
    Value doc = parse_ok("v: " + std::string(text) + "\n");
    // A failed parse arrives here as a null value, so the map check keeps find from being called
    // on something that is not a map.
    const Value* v = doc.is_map() ? doc.find("v") : nullptr;
    EXPECT_NE(v, nullptr) << text;
    // Returned as a copy, because v points into doc, which is destroyed when the function ends.
    return v ? *v : Value();
}

TEST(YamlRead, PlainScalarsResolveByTheCoreSchema) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        Value expected;
    };
    // Integers widen in steps: 9223372036854775807 is the largest signed 64-bit value, one more
    // (2^63) is expected as unsigned, and 18446744073709551616 (2^64) fits neither and becomes a
    // double. Below the signed range there is no unsigned step, so -9223372036854775809 goes
    // straight to double. Prefixed forms follow their base: 0o17 is 1*8+7 = 15. Quotes or a string
    // tag keep "5" as text, while an unknown tag such as !custom leaves normal resolution in
    // place.
    const Case cases[] = {
        {"~", Value()},
        {"null", Value()},
        {"NULL", Value()},
        {"true", Value(true)},
        {"False", Value(false)},
        {"yes", Value("yes")},  // a YAML 1.1 boolean, text in 1.2
        {"on", Value("on")},
        {"5", Value(5)},
        {"-17", Value(-17)},
        {"+3", Value(3)},
        {"0o17", Value(15)},
        {"0x1F", Value(31)},
        {"9223372036854775807", Value(std::int64_t{9223372036854775807})},
        {"9223372036854775808", Value(std::uint64_t{9223372036854775808u})},
        {"18446744073709551616", Value(18446744073709551616.0)},
        {"-9223372036854775809", Value(-9223372036854775809.0)},
        {"0xFFFFFFFFFFFFFFFFF", Value(295147905179352825855.0)},
        {"3.0", Value(3.0)},
        {"-2.5e3", Value(-2500.0)},
        {".5", Value(0.5)},
        {"1e3", Value(1000.0)},
        {"1e999", Value(inf)},
        {".inf", Value(inf)},
        {".Inf", Value(inf)},
        {"+.INF", Value(inf)},
        {"-.inf", Value(-inf)},
        {"2025-01-31", Value("2025-01-31")},
        {"1_000", Value("1_000")},
        {"0b101", Value("0b101")},
        {"1.2.3", Value("1.2.3")},
        {"inf", Value("inf")},
        {"'5'", Value("5")},
        {"\"true\"", Value("true")},
        {"!!str 5", Value("5")},
        {"! 5", Value("5")},
        {"!!float 5", Value(5.0)},
        {"!!int \"7\"", Value(7)},
        {"!!bool \"true\"", Value(true)},
        {"!custom 5", Value(5)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scalar(c.text), c.expected) << c.text;
    }
}

TEST(YamlRead, NanSpellingsReadAsNan) {
    // NaN compares unequal even to itself, so these spellings are checked with isnan rather than
    // as rows of an equality table.
    for (const char* text : {".nan", ".NaN", ".NAN"}) {
        Value v = scalar(text);
        ASSERT_TRUE(v.is_float()) << text;
        EXPECT_TRUE(std::isnan(v.as_float())) << text;
    }
}

TEST(YamlRead, KeepsSourceStyleTagAndMarks) {
    Value doc = parse_ok("a: 'x'\nb:\nc: ~\nd: !!str 5\ne: &anchor 1\nf: *anchor\n");
    const Value::Map& map = doc.as_map();
    // ASSERT ends the test on a mismatch, which keeps the fixed indexes below inside the map.
    ASSERT_EQ(map.size(), 6u);
    EXPECT_EQ(map[0].value.style, ScalarStyle::SingleQuoted);
    EXPECT_EQ(map[0].value.source, "x");
    // Marks count lines and columns from 1 and point at the opening quote, not at the text inside
    // it: in "a: 'x'" the quote is the fourth character.
    EXPECT_EQ(map[0].value.mark, (Mark{1, 4}));
    EXPECT_EQ(map[0].key.mark, (Mark{1, 1}));
    // An empty null and a written one differ only in their source.
    EXPECT_TRUE(map[1].value.is_null());
    EXPECT_EQ(map[1].value.source, "");
    EXPECT_TRUE(map[2].value.is_null());
    EXPECT_EQ(map[2].value.source, "~");
    // The shorthand !!str is stored as its full tag, while the source keeps only the scalar's own
    // text.
    EXPECT_EQ(map[3].value.tag, "tag:yaml.org,2002:str");
    EXPECT_EQ(map[3].value.source, "5");
    // Aliases are never expanded.
    EXPECT_TRUE(map[5].value.is_null());
    EXPECT_TRUE(map[5].value.is_alias);
    EXPECT_EQ(map[5].value.mark, (Mark{6, 4}));
    EXPECT_EQ(doc.mark, (Mark{1, 1}));
}

TEST(YamlRead, DuplicateKeysAreKeptInOrder) {
    Value doc = parse_ok("k: 1\nj: 2\nk: 3\n");
    // The map is read by position here, since a lookup by key could not tell the two "k" entries
    // apart. The second one neither replaces the first nor moves next to it.
    const Value::Map& map = doc.as_map();
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].key, Value("k"));
    EXPECT_EQ(map[0].value, Value(1));
    EXPECT_EQ(map[2].key, Value("k"));
    EXPECT_EQ(map[2].value, Value(3));
}

TEST(YamlRead, NestedCollectionsAndComplexKeys) {
    Value doc = parse_ok("list:\n  - a\n  - [1, {x: y}]\n? [k]\n: v\n1: one\n");
    // The expected tree is built by hand and has no positions from this text, so the final
    // comparison also shows that equality does not depend on marks. The entries added with push
    // have keys that are not strings: a sequence, and the integer 1 rather than the text "1".
    Value expected = Value::map();
    Value inner = Value::map();
    inner.set("x", "y");
    expected.set("list", Value(Value::Seq{"a", Value(Value::Seq{1, inner})}));
    expected.push(Value(Value::Seq{"k"}), "v");
    expected.push(Value(1), "one");
    EXPECT_EQ(doc, expected);
}

TEST(YamlRead, DocumentsOfAStream) {
    // The "---" line ends the first document and begins the second, while "..." closes the second
    // without starting a third, so exactly two values are expected.
    auto docs = parse_stream("a\n---\nb\n...\n");
    ASSERT_TRUE(docs.ok());
    EXPECT_EQ(docs.value(), (std::vector<Value>{"a", "b"}));
    // Input without any content is not an error: it reads as one null value.
    EXPECT_EQ(parse_ok(""), Value());
    EXPECT_EQ(parse_ok("# only a comment\n"), Value());
    EXPECT_EQ(parse_ok("---\n"), Value());
}

TEST(YamlRead, ErrorsCarryTheProblemAndPosition) {
    struct Case {
        const char* text;
        const char* message;
        Mark mark;
    };
    const Case cases[] = {
        {"a: 1\nb: [x, y\n",
         "did not find expected ',' or ']' at line 3 column 1, while parsing a "
         "flow sequence at line 2 column 4",
         Mark{3, 1}},
        {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5",
         Mark{1, 5}},
        {"a: *missing\n", "", Mark{}},  // an unknown alias is not resolved, so not an error
        {"a: !!int x\n", "invalid value 'x' for tag !!int at line 1 column 4", Mark{1, 4}},
        {"a: 1\n---\n[\n",
         "did not find expected node content at line 4 column 1, while parsing a "
         "flow node at line 4 column 1",
         Mark{4, 1}},
        {"a: \"x\xff\"\n", "invalid leading UTF-8 octet at line 1 column 6", Mark{1, 6}},
    };
    for (const Case& c : cases) {
        auto result = parse(c.text);
        if (c.message[0] == '\0') {
            EXPECT_TRUE(result.ok()) << c.text;
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().mark, c.mark) << c.text;
    }
}

TEST(YamlRead, LinesCountFromTheGivenFirstLine) {
    auto result = parse("a: [\n", 5);
    ASSERT_FALSE(result.ok());
    // The given number stands for the first line of the text. The input ends on its second line,
    // so the error lies on 5 + 1 = 6.
    EXPECT_EQ(result.error().mark.line, 6u);
    Value doc = parse("a: 1\n", 5).value();
    EXPECT_EQ(doc.as_map()[0].value.mark, (Mark{5, 4}));
}

TEST(YamlRead, NestingIsBounded) {
    std::string ok_text(127, '[');
    ok_text += std::string(127, ']');
    EXPECT_TRUE(parse(ok_text).ok());

    // Column 129 is where the 129th bracket stands, so the limit stops the parser there instead of
    // letting it descend through all 100000 levels.
    std::string deep(100000, '[');
    auto flow = parse(deep);
    ASSERT_FALSE(flow.ok());
    EXPECT_EQ(flow.error().message, "recursion limit exceeded at line 1 column 129");

    std::string block;
    // Each key is indented one space more than the one before it, which makes it the value of that
    // key and gives 200 nested maps without any brackets.
    for (int i = 0; i < 200; ++i) block += std::string(i, ' ') + "k:\n";
    auto nested = parse(block);
    ASSERT_FALSE(nested.ok());
    EXPECT_TRUE(nested.error().message.starts_with("recursion limit exceeded"))
        << nested.error().message;
}

// Whatever random YAML-like text reads as, writing it and reading it again gives the same value.
TEST(YamlRead, RandomDocumentsReadOrFailCleanlyAndRoundTrip) {
    const char* const PIECES[] = {"a",  "b",    ": ",  "\n", "  ",     "- ",       "[",    "]",
                                  "{",  "}",    ", ",  "'",  "\"",     "#",        "&x ",  "*x",
                                  "? ", "1",    "2.5", "~",  "|",      ">",        "---",  "\t",
                                  "\\", "true", "0x1", ".5", "!!str ", "\xc3\xa9", "\r\n", "..."};
    // The fixed seed makes a failing round reproducible on the same standard library.
    std::mt19937 random(4242);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) - 1);
    std::uniform_int_distribution<int> length(1, 24);
    int parsed = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // The length is drawn once, when the loop starts, so each text is made of 1 to 24 pieces.
        for (int i = length(random); i > 0; --i) text += PIECES[piece(random)];
        auto first = parse(text);
        if (!first.ok()) {
            // Rejecting the text is an acceptable outcome, provided that the error says something.
            EXPECT_FALSE(first.error().message.empty());
            continue;
        }
        ++parsed;
        std::string written = emit(first.value());
        auto second = parse(written);
        ASSERT_TRUE(second.ok()) << "[" << text << "] written as [" << written
                                 << "]: " << second.error().message;
        ASSERT_EQ(second.value(), first.value())
            << "[" << text << "] written as [" << written << "]";
    }
    // Keeps the test from passing without having tested much: if nearly every text were rejected,
    // the round trip above would hardly run.
    EXPECT_GT(parsed, 500);
}

TEST(YamlRead, AliasesAreNotExpanded) {
    // A "billion laughs" document stays small because aliases are never expanded.
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x]\n";
    // Each of the keys b to j lists nine aliases of the key before it. Expansion would multiply
    // the size by nine at each step, from 9 scalars under a to 9^10, about 3.5 billion, under j.
    for (char c = 'b'; c <= 'j'; ++c) {
        std::string prev(1, static_cast<char>(c - 1));
        text += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
                prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
                "]\n";
    }
    Value doc = parse_ok(text);
    const Value* j = doc.find("j");
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->as_seq().size(), 9u);
    EXPECT_TRUE(j->as_seq()[0].is_alias);
}

}  // namespace
}  // namespace tarvic::yaml

// Tests of the YAML writer: layout, quoting, numbers, and emit-then-parse round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "base/yaml.h"

namespace tarvic::yaml {
namespace {

// Texts that some YAML 1.1 or 1.2 reader would read as something else if written plain.
const char* const TRICKY_TEXTS[] = {"true",
                                    "yes",
                                    "no",
                                    "on",
                                    "off",
                                    "y",
                                    "n",
                                    "Y",
                                    "NO",
                                    "null",
                                    "Null",
                                    "~",
                                    "",
                                    "123",
                                    "-5",
                                    "+5",
                                    "3.0",
                                    "0x1F",
                                    "0o17",
                                    "0b101",
                                    "1_000",
                                    "01",
                                    "1e3",
                                    ".inf",
                                    "-.inf",
                                    ".nan",
                                    ".NaN",
                                    "12:30",
                                    "190:20:30",
                                    " x",
                                    "x ",
                                    "a: b",
                                    "a:",
                                    "#x",
                                    "x #y",
                                    "- x",
                                    "-",
                                    "--- x",
                                    "...",
                                    "[x",
                                    "]x",
                                    "{x",
                                    "}x",
                                    "*x",
                                    "&x",
                                    "!x",
                                    "|",
                                    ">",
                                    "%x",
                                    "@x",
                                    "`x",
                                    "'x",
                                    "\"x",
                                    ":x",
                                    "?x",
                                    "? x",
                                    "x:",
                                    ",x",
                                    "a\nb",
                                    "line\r\n",
                                    "tab\there",
                                    "\x01\x1f\x7f",
                                    "bell\a",
                                    "2025-01-31",
                                    "2001-12-14t21:59:43.10-05:00",
                                    "<<",
                                    "=",
                                    "\xc2\xa0nbsp",
                                    "nbsp\xc2\xa0",
                                    "next\xc2\x85line",
                                    "ls\xe2\x80\xa8",
                                    ("\xef\xbb\xbf"
                                     "bom"),
                                    "\\",
                                    "\xe3\x80\x80ideographic"};

// Each text is written in three places: as the whole document, as key and value of a map, and as a
// sequence item. These take different paths through emit, but texts and keys must follow one
// quoting rule in all of them.
TEST(YamlEmit, TrickyTextsRoundTripAsText) {
    for (const char* text : TRICKY_TEXTS) {
        Value map = Value::map();
        // The text is both key and value, so a failure of key quoting shows up even where value
        // quoting works.
        map.set(text, Value(text));
        Value list(Value::Seq{Value(text)});
        for (const Value& value : {Value(text), map, list}) {
            std::string yaml = emit(value);
            auto back = parse(yaml);
            ASSERT_TRUE(back.ok()) << "[" << text << "] " << yaml << back.error().message;
            EXPECT_EQ(back.value(), value) << "[" << text << "] written as " << yaml;
        }
        // Reading back is not enough here: parse follows the 1.2 core schema, which takes a plain
        // yes or 12:30 for text anyway. Only the leading quote shows that the YAML 1.1 readings
        // are guarded against too.
        EXPECT_EQ(emit(Value(text))[0], '"') << "[" << text << "] should be quoted";
    }
}

// Joining pieces at random reaches combinations the fixed list lacks, such as ": " or " #" in
// mid-text, or numbers like "1e0". The fixed seed makes a failing text come up again on the next
// run with the same standard library.
TEST(YamlEmit, RandomTextsOfIndicatorsRoundTrip) {
    // Pieces of more than one byte are whole UTF-8 sequences, so each joined text is valid. A
    // stray byte would be written as U+FFFD and could not read back equal.
    const char* const PIECES[] = {"a",        "y",
                                  "n",        "e",
                                  "0",        "1",
                                  ".",        " ",
                                  ":",        "#",
                                  "-",        "?",
                                  "\n",       "\"",
                                  "'",        "\\",
                                  "~",        "\t",
                                  "[",        "]",
                                  "{",        "}",
                                  ",",        "&",
                                  "*",        "!",
                                  "|",        ">",
                                  "%",        "@",
                                  "`",        "=",
                                  "<",        "+",
                                  "_",        "/",
                                  "\xc3\xa9", "\xe2\x80\xa8",
                                  "\xc2\xa0", "\r"};
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(PIECES) - 1);
    std::uniform_int_distribution<int> length(0, 8);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // The length is drawn once, when the loop starts. Zero is possible and gives the empty
        // text, which has to be quoted as a key as well.
        for (int i = length(random); i > 0; --i) text += PIECES[piece(random)];
        Value map = Value::map();
        // The text is a key and also an item of the list below that key, so a badly written key
        // can upset the nested block that follows it.
        map.set(text, Value(Value::Seq{Value(text)}));
        auto back = parse(emit(map));
        ASSERT_TRUE(back.ok()) << "[" << text << "] " << emit(map);
        ASSERT_EQ(back.value(), map) << "[" << text << "] written as " << emit(map);
    }
}

// The other side of the quoting rule: indicator characters do no harm where they cannot act as
// indicators. In "a:b" no space follows the colon, in "a#b" none precedes the hash, and quotes or
// backslashes after the first character are literal.
TEST(YamlEmit, OrdinaryTextsStayPlain) {
    for (const char* text :
         {"hello", "Hello world", "a:b", "http://example.com/x", "a#b", "it's", "say \"hi\"",
          "_private", "/usr/bin", "TRV-abc123", "caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac",
          "quote\"in\\side", "e\xcc\x81", "\xf0\x9f\x98\x80"}) {
        EXPECT_TRUE(can_be_plain(text)) << text;
        EXPECT_EQ(emit(Value(text)), std::string(text) + "\n");
        EXPECT_EQ(parse(emit(Value(text))).value(), Value(text));
    }
    // The first letter would allow a plain scalar, but the byte 0xFF never occurs in UTF-8, so the
    // validity check turns the text down.
    EXPECT_FALSE(can_be_plain("bad\xff"));
}

TEST(YamlEmit, ScalarsAndNumbers) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Value value;
        const char* text;
    };
    // The exponent cases show which parts append_float adds. 1e21 gains both ".0" and "+", 1.5e300
    // has its point and gains only "+", 1e-7 has its sign and gains only ".0", and -2.5e-9 needs
    // neither. The empty collections are not blocks, so they go through append_scalar even at the
    // root.
    const Case cases[] = {
        {Value(), "null\n"},
        {Value(true), "true\n"},
        {Value(-42), "-42\n"},
        {Value(std::uint64_t{18446744073709551615u}), "18446744073709551615\n"},
        {Value(3.0), "3.0\n"},
        {Value(-0.0), "-0.0\n"},
        {Value(2.5), "2.5\n"},
        {Value(0.1), "0.1\n"},
        {Value(1e21), "1.0e+21\n"},
        {Value(1.5e300), "1.5e+300\n"},
        {Value(1e-7), "1.0e-7\n"},
        {Value(-2.5e-9), "-2.5e-9\n"},
        {Value(1e16), "1.0e+16\n"},
        {Value(123456.0), "123456.0\n"},
        {Value(inf), ".inf\n"},
        {Value(-inf), "-.inf\n"},
        {Value(std::nan("")), ".nan\n"},
        {Value::seq(), "[]\n"},
        {Value::map(), "{}\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(emit(c.value), c.text);
        // NaN is not equal to itself, so its reading cannot be checked by comparison. is_float()
        // comes first so that as_float() is called on floats only.
        if (!c.value.is_float() || !std::isnan(c.value.as_float())) {
            EXPECT_EQ(parse(c.text).value(), c.value) << c.text;
        }
    }
}

TEST(YamlEmit, FloatsRoundTripExactly) {
    // The values sit at the limits of double: the smallest subnormal, the largest finite value,
    // and whole numbers near 2^53. 9007199254740993 is 2^53 + 1, which a double cannot hold, so d
    // is already 9007199254740992 when it is written.
    for (double d : {0.1, 1.0 / 3.0, 123456789.125, 5e-324, 1.7976931348623157e308, -1e-300,
                     4503599627370497.0, 9007199254740993.0}) {
        Value back = parse(emit(Value(d))).value();
        // A whole double written without a point or exponent would come back as an integer, so the
        // kind is checked before the value.
        ASSERT_TRUE(back.is_float());
        EXPECT_EQ(back.as_float(), d);
    }
}

TEST(YamlEmit, BlockLayout) {
    Value display = Value::map();
    display.set("color", "red");
    display.set("icon", "star");
    Value item = Value::map();
    item.set("name", "x");
    item.set("tags", Value(Value::Seq{"a", "b"}));
    Value doc = Value::map();
    doc.set("id", "TRV-abc123");
    doc.set("display", display);
    doc.set("depends_on", Value(Value::Seq{"TRV-1", "TRV-2"}));
    // The three items cover the ways a sequence item can go on. The map and the inner list start
    // on the line of their "-", with later lines indented two further, while the empty map stays a
    // scalar-like {}.
    doc.set("items", Value(Value::Seq{item, Value(Value::Seq{1, 2}), Value::map()}));
    doc.set("empty", Value::seq());
    doc.set("nothing", Value());
    // push takes a Value as key, so this 7 is an integer and is written bare. The text "7" as a
    // key would be quoted.
    doc.push(Value(7), "seven");
    // A non-empty collection as key takes the "?" form: "? - k" first, then ": complex" on a line
    // of its own at the map's indent.
    doc.push(Value(Value::Seq{"k"}), "complex");
    const char* expected =
        "id: TRV-abc123\n"
        "display:\n"
        "  color: red\n"
        "  icon: star\n"
        "depends_on:\n"
        "  - TRV-1\n"
        "  - TRV-2\n"
        "items:\n"
        "  - name: x\n"
        "    tags:\n"
        "      - a\n"
        "      - b\n"
        "  - - 1\n"
        "    - 2\n"
        "  - {}\n"
        "empty: []\n"
        "nothing: null\n"
        "7: seven\n"
        "? - k\n"
        ": complex\n";
    EXPECT_EQ(emit(doc), expected);
    // Parsing the literal rather than the output of emit shows that the expected layout itself
    // means the same document.
    EXPECT_EQ(parse(expected).value(), doc);
}

// Both keys pass MAX_IMPLICIT_KEY, so "? " is inserted before the key and the ":" moves to the
// next line. As implicit keys they would exceed YAML's limit and the parse would fail.
TEST(YamlEmit, LongKeysUseTheExplicitForm) {
    std::string key(3000, 'k');
    Value doc = Value::map();
    doc.set(key, "v");
    // Leading spaces force quotes, so this covers a long quoted key, and its list value has to
    // start on the line after the lone ":".
    doc.set(std::string(2000, ' '), Value(Value::Seq{"x"}));
    auto back = parse(emit(doc));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(back.value(), doc);
}

TEST(YamlEmit, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split because a hex escape takes as many hex digits as follow, and "b" is
    // one. The invalid byte is replaced, so this text does not survive a round trip and only the
    // output is compared.
    EXPECT_EQ(emit(Value("a\xff"
                         "b")),
              "\"a\xef\xbf\xbd"
              "b\"\n");
}

}  // namespace
}  // namespace tarvic::yaml

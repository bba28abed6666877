// Field arguments: the split at the first "=", trimming, typing, and the two refusals.
#include "commands/fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvic::commands::fields {
namespace {

// Runs parse_field_arg over tables of arguments. Accepted ones are compared by name, value text
// and typed value, refused ones by error kind and full message. NaN has a test of its own because
// it never equals itself, so a table row could not compare it.
TEST(ParseFieldArg, SplitsTrimsAndTypes) {
    struct Case {
        std::string_view text;
        std::string name;
        std::string value_text;
        FieldValue value;
    };
    // One digit on either side of the point is enough, so "+.5" and "7." are numbers, while "1e",
    // ".", "0x10" and "1_000" stay text. Numbers beyond the range of a double are still numbers:
    // 1e400 becomes infinity and -1e-400 negative zero. The last row surrounds its name and value
    // with non-ASCII spaces, which must be trimmed too.
    const Case cases[] = {
        {"status = Done ", "status", "Done", FieldValue("Done")},
        {"done=TRUE", "done", "TRUE", FieldValue(true)},
        {"done=fAlSe", "done", "fAlSe", FieldValue(false)},
        {"estimate=3", "estimate", "3", FieldValue(3.0)},
        {"estimate=1e3", "estimate", "1e3", FieldValue(1000.0)},
        {"estimate=-2.5", "estimate", "-2.5", FieldValue(-2.5)},
        {"estimate=+.5", "estimate", "+.5", FieldValue(0.5)},
        {"estimate=7.", "estimate", "7.", FieldValue(7.0)},
        {"estimate=1E-2", "estimate", "1E-2", FieldValue(0.01)},
        {"big=1e400", "big", "1e400", FieldValue(std::numeric_limits<double>::infinity())},
        {"tiny=-1e-400", "tiny", "-1e-400", FieldValue(-0.0)},
        {"x=Infinity", "x", "Infinity", FieldValue(std::numeric_limits<double>::infinity())},
        {"x=-inf", "x", "-inf", FieldValue(-std::numeric_limits<double>::infinity())},
        {"note=a=b", "note", "a=b", FieldValue("a=b")},
        {"note=", "note", "", FieldValue("")},
        {"note=1e", "note", "1e", FieldValue("1e")},
        {"note=.", "note", ".", FieldValue(".")},
        {"note=0x10", "note", "0x10", FieldValue("0x10")},
        {"note=1_000", "note", "1_000", FieldValue("1_000")},
        {"note=infinit", "note", "infinit", FieldValue("infinit")},
        {"tags=a,,b", "tags", "a,,b", FieldValue("a,,b")},
        {"\u00a0title\u2003=\u3000Hi\u00a0", "title", "Hi", FieldValue("Hi")},
    };
    for (const Case& c : cases) {
        auto parsed = parse_field_arg(c.text);
        // Stops before the result is read as a value when parsing failed; the argument is printed
        // to identify the row.
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed->name, c.name) << c.text;
        // The text keeps its spelling even when the value is typed: "TRUE" stays "TRUE" beside the
        // boolean.
        EXPECT_EQ(parsed->value_text, c.value_text) << c.text;
        EXPECT_EQ(parsed->value, c.value) << c.text;
    }
}

TEST(ParseFieldArg, NotANumber) {
    auto parsed = parse_field_arg("x=NaN");
    ASSERT_TRUE(parsed.ok());
    // The type is settled first, so as_number is only called on a number.
    ASSERT_TRUE(parsed->value.is_number());
    EXPECT_TRUE(std::isnan(parsed->value.as_number()));
}

TEST(ParseFieldArg, Refusals) {
    struct Case {
        std::string_view text;
        std::string message;
    };
    // The row with blanks around "status" shows that the message quotes the argument untrimmed.
    // The last row shows that the name is trimmed before it is tested for being empty.
    const Case cases[] = {
        {"status", "Invalid field: Expected key=value format, got 'status'. Use key=value."},
        {" status ", "Invalid field: Expected key=value format, got ' status '. Use key=value."},
        {"=Done", "Invalid field: Field name cannot be empty."},
        {"   =Done", "Invalid field: Field name cannot be empty."},
    };
    for (const Case& c : cases) {
        auto parsed = parse_field_arg(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().kind(), CliError::Kind::InvalidField);
        // The "Invalid field: " prefix comes from CliError::message(), so a change of wording
        // there fails here as well.
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}

}  // namespace
}  // namespace tarvic::commands::fields

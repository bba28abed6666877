// Tests of field value validation: every message text, bounds, options and the sorted result.
#include "core/validator.h"

#include <gtest/gtest.h>

#include "core/document.h"
#include "core/types/project/template.h"
#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::yaml_value;

// Builds field kinds, schemas and front matter from short YAML snippets, then compares the exact
// validation messages. The first group checks single values against single kinds; the later ones
// run a whole schema over a document's front matter, where missing keys and the order of messages
// matter too. Each helper reports a snippet that fails to read and returns an empty default, so
// the test goes on.
FieldType kind(const char* yaml) {
    auto def = read_field_definition(yaml_value(yaml));
    EXPECT_TRUE(def.ok()) << yaml;
    return def.ok() ? def->field_type : FieldType{};
}

TEST(ValidateFieldValue, MessagesByKind) {
    struct Case {
        const char* field_yaml;
        const char* value_yaml;
        const char* message;  // "" when the value passes
    };
    // Several rows pin down which check comes first. The number 1 against text options fails for
    // its kind before the options are considered, and with min 10 and max 1 both 0 and 5 are
    // reported against the minimum, while 20 meets only the maximum. The 20-digit number is the
    // largest unsigned 64-bit value and must still compare as above 10. Rows with multiple values
    // show that mixed elements and undeclared options pass.
    const Case cases[] = {
        {"type: text", "''", ""},
        {"type: text", "~", "Field 'f' must be a string"},
        {"type: text", "1", "Field 'f' must be a string"},
        {"type: text\nmultiple: true", "[1, ~, [x]]", ""},
        {"type: text\nmultiple: true\noptions: [{value: a}]", "[z]", ""},
        {"type: text\nmultiple: true", "a", "Field 'f' must be an array (multiple values allowed)"},
        {"type: text\noptions: [{value: open}, {value: closed}]", "open", ""},
        {"type: text\noptions: [{value: open}, {value: closed}]", "Open",
         "Field 'f' must be one of: open, closed"},
        {"type: text\noptions: [{value: open}, {value: closed}]", "' open'",
         "Field 'f' must be one of: open, closed"},
        {"type: text\noptions: [{value: open}, {value: closed}]", "1",
         "Field 'f' must be a string"},
        {"type: number\nmin: 1\nmax: 10", "1", ""},
        {"type: number\nmin: 1\nmax: 10", "10", ""},
        {"type: number\nmin: 1\nmax: 10", "2.5", ""},
        {"type: number\nmin: 1\nmax: 10", "0", "Field 'f' must be at least 1"},
        {"type: number\nmin: 1\nmax: 10", "11", "Field 'f' must be at most 10"},
        {"type: number\nmin: 1\nmax: 10", "18446744073709551615", "Field 'f' must be at most 10"},
        {"type: number\nmin: 1\nmax: 10", "'5'", "Field 'f' must be a number"},
        {"type: number\nmin: 1\nmax: 10", ".nan", ""},
        {"type: number\nmin: 10\nmax: 1", "0", "Field 'f' must be at least 10"},
        {"type: number\nmin: 10\nmax: 1", "5", "Field 'f' must be at least 10"},
        {"type: number\nmin: 10\nmax: 1", "20", "Field 'f' must be at most 1"},
        {"type: number\nmin: 2.5", "2", "Field 'f' must be at least 2.5"},
        {"type: number\nmin: 0.0000001", "0", "Field 'f' must be at least 0.0000001"},
        {"type: number\nmax: -3", "-2", "Field 'f' must be at most -3"},
        {"type: date", "not a date", ""},
        {"type: date", "5", "Field 'f' must be a date string"},
        {"type: boolean", "false", ""},
        {"type: boolean", "'true'", "Field 'f' must be a boolean"},
        {"type: relationship\ntemplate: task", "TRV-abc123", ""},
        {"type: relationship\ntemplate: task", "[a]",
         "Field 'f' must be an artifact ID string (target template: task)"},
        {"type: relationship\ntemplate: task\nmultiple: true", "[]", ""},
        {"type: relationship\ntemplate: task\nmultiple: true", "a",
         "Field 'f' must be an array of artifact IDs (target template: task)"},
        {"type: user", "alice", ""},
        {"type: user", "[alice]", "Field 'f' must be a user ID string"},
        {"type: user\nmultiple: true", "alice", "Field 'f' must be an array of user IDs"},
        {"type: user\nmultiple: true", "[alice]", ""},
    };
    for (const Case& c : cases) {
        auto message = validate_field_value("f", yaml_value(c.value_yaml), kind(c.field_yaml));
        // An absent message is compared as an empty string, matching the passing rows; the two
        // snippets identify the row on failure.
        EXPECT_EQ(message.value_or(""), c.message) << c.field_yaml << " / " << c.value_yaml;
    }
}

// The front matter of a document holding `yaml`, as the document splitter gives it.
FrontMatter frontmatter(const std::string& yaml) {
    // The snippet goes through the real splitter, so the values have the types a document on disk
    // would give them.
    auto split = document::extract_frontmatter("---\n" + yaml + "\n---\n");
    EXPECT_TRUE(split.ok()) << yaml;
    return split.ok() ? split->frontmatter : FrontMatter{};
}

TemplateSchema schema(const char* yaml) {
    auto metadata = read_template_metadata(yaml_value(yaml));
    EXPECT_TRUE(metadata.ok()) << testing::message_of(metadata);
    // The schema is optional even in metadata that reads well, so both levels are checked before
    // it is dereferenced.
    return metadata.ok() && metadata->schema ? *metadata->schema : TemplateSchema{};
}

TEST(ValidateFrontmatter, RequiredOnlyAsksForTheKey) {
    TemplateSchema s = schema("schema:\n  summary: {type: text, required: true}");
    EXPECT_EQ(s.validate_frontmatter(frontmatter("title: x")),
              std::vector<std::string>{"Required field 'summary' is missing"});
    // An empty string satisfies the requirement, because only the presence of the key is asked
    // for.
    EXPECT_TRUE(s.validate_frontmatter(frontmatter("summary: ''")).empty());
    // A null value also counts as present, so the complaint is about its kind and not about a
    // missing field.
    EXPECT_EQ(s.validate_frontmatter(frontmatter("summary: ~")),
              std::vector<std::string>{"Field 'summary' must be a string"});
    // Key names are compared byte for byte.
    EXPECT_EQ(s.validate_frontmatter(frontmatter("Summary: x")),
              std::vector<std::string>{"Required field 'summary' is missing"});
}

TEST(ValidateFrontmatter, OptionalFieldsAndUnknownKeys) {
    TemplateSchema s = schema("schema:\n  note: {type: text}");
    // Keys the schema does not declare are ignored whatever their values, and the absent optional
    // note gives no message.
    EXPECT_TRUE(s.validate_frontmatter(frontmatter("id: 5\nother: [1]")).empty());
    // Being optional excuses a missing key, not a null value.
    EXPECT_EQ(s.validate_frontmatter(frontmatter("note: ~")),
              std::vector<std::string>{"Field 'note' must be a string"});
    EXPECT_TRUE(TemplateSchema{}.validate_frontmatter(frontmatter("a: 1")).empty());
}

TEST(ValidateFrontmatter, MessagesComeSortedByteForByte) {
    // The fields are declared in the order c, b, a, B, so neither declaration order nor a
    // case-insensitive sort would give the expected result.
    TemplateSchema s = schema(
        "schema:\n"
        "  c: {type: text, required: true}\n"
        "  b: {type: number}\n"
        "  a: {type: boolean}\n"
        "  B: {type: date}\n");
    // Uppercase B (byte 66) sorts before lowercase a (97), and the missing-field message for c is
    // sorted in with the others.
    EXPECT_EQ(
        s.validate_frontmatter(frontmatter("b: x\na: 1\nB: 2")),
        (std::vector<std::string>{"Field 'B' must be a date string", "Field 'a' must be a boolean",
                                  "Field 'b' must be a number", "Required field 'c' is missing"}));
}

}  // namespace
}  // namespace tarvic

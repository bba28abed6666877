// Tests of field options, field filters and field definitions: accepted shapes, refusals, JSON.
#include "core/types/field.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::json_text;
using testing::message_of;
using testing::yaml_value;

// --- options ---

TEST(FieldOption, WritesOnlyTheKeysThatAreSet) {
    // One row is a YAML mapping and the exact JSON text expected from it. The comparison is on
    // text, so the keys in `json` have to be sorted whatever their order in `yaml`.
    struct Case {
        const char* yaml;
        const char* json;
    };
    // The rows tell unset from empty: a null display or label vanishes from the output, while
    // `display: {}` stays as an empty object.
    const Case cases[] = {
        {"value: open", R"({"value":"open"})"},
        {"value: open\nlabel: Open\ndescription: d\ndisplay: {icon: i, color: c}",
         R"({"description":"d","display":{"color":"c","icon":"i"},"label":"Open","value":"open"})"},
        {"value: open\ndisplay: ~\nlabel: null", R"({"value":"open"})"},
        {"value: open\ndisplay: {}", R"({"display":{},"value":"open"})"},
        // A display key one level too high is skipped and written nowhere.
        {"value: open\ncolor: red", R"({"value":"open"})"},
    };
    for (const Case& c : cases) {
        auto option = read_field_option(yaml_value(c.yaml));
        // ASSERT leaves the test at once, which keeps the lines below from dereferencing a failed
        // result; the rows after a failed one are then not run.
        ASSERT_TRUE(option.ok()) << c.yaml << ": " << message_of(option);
        EXPECT_EQ(json_text(field_option_to_json(*option)), c.json) << c.yaml;
        // Reads the expected JSON, not the YAML, and compares records. This shows that the written
        // form holds all that the option holds.
        EXPECT_EQ(read_field_option(testing::json_value(c.json)).value(), *option) << c.json;
    }
}

// Pairs an input with the error text it must give. `value: 1` and `label: true` show that scalars
// of other types are not converted to text, and the last row that an error inside the nested
// display reaches the caller.
TEST(FieldOption, Refusals) {
    testing::expect_refusals(read_field_option,
                             {
                                 {"open", "invalid type: string \"open\""},
                                 {"label: Open", "missing field `value`"},
                                 {"value: 1", "invalid type: integer `1`"},
                                 {"value: 'a'\nlabel: true", "invalid type: boolean `true`"},
                                 {"value: a\nvalue: b", "duplicate field `value`"},
                                 {"value: a\ndisplay: red", "invalid type: string \"red\""},
                             });
}

// --- filters ---

TEST(FieldFilter, ReadsAndWritesEachVariant) {
    // Same layout as the option table: YAML in, exact JSON out with sorted keys.
    struct Case {
        const char* yaml;
        const char* json;
    };
    // Numbers are held as doubles, so `value: 5` is written as 5.0. Keys of another variant, such
    // as `min` beside `exact`, are dropped without an error. A null `includeCurrentUser` or `min`
    // disappears as if absent, and the last row puts `type` second to show that its place does not
    // matter.
    const Case cases[] = {
        {"type: exact\nvalue: 5", R"({"type":"exact","value":5.0})"},
        {"type: exact\nvalue: done\nmin: 3", R"({"type":"exact","value":"done"})"},
        {"type: exact\nvalue: [a, b]\nvalues: [c]", R"({"type":"exact","value":["a","b"]})"},
        {"type: contains\nvalue: bug", R"({"type":"contains","value":"bug"})"},
        {"type: in\nvalues: []", R"({"type":"in","values":[]})"},
        {"type: in\nvalues: [a, true]\nincludeCurrentUser: false",
         R"({"includeCurrentUser":false,"type":"in","values":["a",true]})"},
        {"type: in\nvalues: [a]\nincludeCurrentUser: null", R"({"type":"in","values":["a"]})"},
        {"type: range", R"({"type":"range"})"},
        {"type: range\nmin: null\nmax: 10", R"({"max":10.0,"type":"range"})"},
        {"type: range\nmin: '2025-01-01'", R"({"min":"2025-01-01","type":"range"})"},
        {"type: exists\nexists: false", R"({"exists":false,"type":"exists"})"},
        {"value: x\ntype: exists\nexists: true", R"({"exists":true,"type":"exists"})"},
    };
    for (const Case& c : cases) {
        auto filter = read_field_filter(yaml_value(c.yaml));
        ASSERT_TRUE(filter.ok()) << c.yaml << ": " << message_of(filter);
        EXPECT_EQ(json_text(field_filter_to_json(*filter)), c.json) << c.yaml;
        // For the first row this also shows that 5 and 5.0 read as equal values.
        EXPECT_EQ(read_field_filter(testing::json_value(c.json)).value(), *filter) << c.json;
    }
}

// The two inputs differ in the flag alone, so the result can depend on nothing else.
TEST(FieldFilter, KeepsTheThreeStatesOfIncludeCurrentUser) {
    auto unset = read_field_filter(yaml_value("type: in\nvalues: []"));
    auto off = read_field_filter(yaml_value("type: in\nvalues: []\nincludeCurrentUser: false"));
    ASSERT_TRUE(unset.ok() && off.ok());
    // Compared with nullopt because a plain truth test could not tell unset from false.
    EXPECT_EQ(std::get<FieldFilter::In>(unset->variant).include_current_user, std::nullopt);
    // An unset optional does not equal false, so this holds just when the flag was stored.
    EXPECT_EQ(std::get<FieldFilter::In>(off->variant).include_current_user, false);
}

// Tags are case-sensitive, so `Exact` is unknown. A missing `value` and a null one fail
// differently: the first is reported as a missing field, the second reaches read_field_value,
// which has no form for null. `values: [[1]]` fails on its element [1], although the table above
// accepts the list of texts [a, b] as a value.
TEST(FieldFilter, Refusals) {
    testing::expect_refusals(
        read_field_filter,
        {
            {"[exact]", "invalid type: sequence"},
            {"value: x", "missing field `type`"},
            {"type: exact\ntype: exact\nvalue: 1", "duplicate field `type`"},
            {"type: Exact\nvalue: 1",
             "unknown variant `Exact`, expected one of `exact`, `contains`, `in`, `range`, "
             "`exists`"},
            {"type: exact", "missing field `value`"},
            {"type: exact\nvalue: ~", "data did not match any variant of untagged enum FieldValue"},
            {"type: contains\nvalue: 42", "invalid type: integer `42`"},
            {"type: in", "missing field `values`"},
            {"type: in\nvalues: [[1]]",
             "data did not match any variant of untagged enum FieldValue"},
            {"type: in\nvalues: []\nincludeCurrentUser: 'yes'", "invalid type: string \"yes\""},
            {"type: exists", "missing field `exists`"},
            {"type: exists\nexists: 'true'", "invalid type: string \"true\""},
            {"type: range\nmin: {a: 1}",
             "data did not match any variant of untagged enum FieldValue"},
        });
}

// --- definitions ---

TEST(FieldDefinition, WritesJsonWithSortedKeys) {
    // One row is a definition in YAML and its exact JSON text, with the kind's settings and the
    // definition's own keys sorted together.
    struct Case {
        const char* yaml;
        const char* json;
    };
    // The bare `type: text` row shows which keys are written at their defaults: `multiple`,
    // `options` and `required`. Settings of another kind are dropped, as with `min` on a date or
    // `options` and `template` on a user field. The quoted 'true' default stays a text on a
    // boolean field, since the default is not matched against the kind.
    const Case cases[] = {
        {"type: text", R"({"multiple":false,"options":[],"required":false,"type":"text"})"},
        {"type: text\nmultiple: true\noptions: [{value: a}]\nrequired: true",
         R"({"multiple":true,"options":[{"value":"a"}],"required":true,"type":"text"})"},
        {"type: number\nmin: 1", R"({"min":1.0,"required":false,"type":"number"})"},
        {"type: number\nmin: 0.5\nmax: ~", R"({"min":0.5,"required":false,"type":"number"})"},
        {"type: date\nmin: 3", R"({"required":false,"type":"date"})"},
        {"type: boolean\ndefaultValue: true",
         R"({"defaultValue":true,"required":false,"type":"boolean"})"},
        {"type: boolean\ndefaultValue: 'true'",
         R"({"defaultValue":"true","required":false,"type":"boolean"})"},
        {"type: relationship\ntemplate: task",
         R"({"multiple":false,"required":false,"template":"task","type":"relationship"})"},
        {"type: relationship\ntemplate: task\nfield_filters: {status: {type: exact, value: open}}",
         R"({"field_filters":{"status":{"type":"exact","value":"open"}},"multiple":false,)"
         R"("required":false,"template":"task","type":"relationship"})"},
        {"type: user\nmultiple: true\noptions: [{value: a}]\ntemplate: x",
         R"({"multiple":true,"required":false,"type":"user"})"},
        {"type: text\ndescription: null\nlabel: Summary\nlabels: {en: S}\nhints: [pinned]\n"
         "unknown: 1",
         R"({"hints":["pinned"],"label":"Summary","labels":{"en":"S"},"multiple":false,)"
         R"("options":[],"required":false,"type":"text"})"},
        {"type: number\ndefaultValue: 3",
         R"({"defaultValue":3.0,"required":false,"type":"number"})"},
    };
    for (const Case& c : cases) {
        auto def = read_field_definition(yaml_value(c.yaml));
        // Stops before a failed result is dereferenced, and prints the input with the error so the
        // row can be found.
        ASSERT_TRUE(def.ok()) << c.yaml << ": " << message_of(def);
        EXPECT_EQ(json_text(field_definition_to_json(*def)), c.json) << c.yaml;
        // The written form reads back as the same definition.
        EXPECT_EQ(read_field_definition(testing::json_value(c.json)).value(), *def) << c.json;
    }
}

// Looks at the record in memory, where the table above sees its JSON form; this is what exercises
// multiple() directly.
TEST(FieldDefinition, ReadsTheKindAndItsSettings) {
    auto def = read_field_definition(yaml_value("type: user\nmultiple: true\nrequired: true"));
    ASSERT_TRUE(def.ok());
    EXPECT_TRUE(def->required);
    EXPECT_TRUE(def->field_type.multiple());
    EXPECT_EQ(def->field_type.tag(), "user");

    // The upper bound is 2^64 - 1, the largest unsigned 64-bit integer, beside a negative lower
    // bound, so the reader has to take both signed and large unsigned integers as doubles.
    auto number =
        read_field_definition(yaml_value("type: number\nmin: -2\nmax: 18446744073709551615"));
    ASSERT_TRUE(number.ok());
    // std::get throws if the variant holds another kind, so this line also checks that `number`
    // chose Number.
    const auto& n = std::get<FieldType::Number>(number->field_type.variant);
    EXPECT_EQ(n.min, -2.0);
    // A double cannot hold 2^64 - 1 and rounds it to 2^64. The literal here rounds the same way,
    // so exact equality is the right check.
    EXPECT_EQ(n.max, 18446744073709551615.0);
    // Number has no `multiple` member; the false comes from the generic lambda in
    // FieldType::multiple().
    EXPECT_FALSE(number->field_type.multiple());
}

// Null is refused for `required`, `multiple` and `options`, which have defaults for an absent key,
// though the table above accepts a null `description`. A null `template` is a wrong type, not a
// missing field. The quoted '1' is not taken as a number, and the last row shows that an error in
// a nested filter fails the whole definition.
TEST(FieldDefinition, Refusals) {
    testing::expect_refusals(
        read_field_definition,
        {
            {"text", "invalid type: string \"text\""},
            {"required: true", "missing field `type`"},
            {"type: Text",
             "unknown variant `Text`, expected one of `text`, `number`, `date`, `boolean`, "
             "`relationship`, `user`"},
            {"type: relationship", "missing field `template`"},
            {"type: relationship\ntemplate: ~", "invalid type: unit value"},
            {"type: text\nrequired: null", "invalid type: unit value"},
            {"type: text\nrequired: 'yes'", "invalid type: string \"yes\""},
            {"type: text\nmultiple: ~", "invalid type: unit value"},
            {"type: text\noptions: ~", "invalid type: unit value"},
            {"type: text\noptions: [open]", "invalid type: string \"open\""},
            {"type: number\nmin: '1'", "invalid type: string \"1\""},
            {"type: text\nhints: [starred]", "unknown variant `starred`, expected `pinned`"},
            {"type: text\nlabels: {en: 1}", "invalid type: integer `1`"},
            {"type: text\ndescription: 5", "invalid type: integer `5`"},
            {"type: text\ndefaultValue: {a: b}",
             "data did not match any variant of untagged enum FieldValue"},
            {"type: text\nrequired: true\nrequired: false", "duplicate field `required`"},
            {"type: relationship\ntemplate: t\nfield_filters: {a: {value: 1}}",
             "missing field `type`"},
        });
}

}  // namespace
}  // namespace tarvic

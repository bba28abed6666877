// Tests of template document keys, the schema's queries and its JSON form.
#include "core/types/project/template.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::json_text;
using testing::message_of;
using testing::yaml_value;

// Checks how template front matter is read, what the schema then answers and how it looks as JSON.
// Most cases start from YAML text that a helper parses to a value tree, pass it through the
// metadata reader and compare the record, the JSON text or the start of the error message. The
// last case builds its metadata by hand to check the flat template record.
TEST(TemplateMetadata, Reads) {
    auto metadata = read_template_metadata(
        yaml_value("name: other\ncolor: blue\nicon: bug\npipeline: dev\ndisplay: {emoji: x}\n"
                   "schema:\n  summary: {type: text, required: true}\n  points: {type: number}\n"));
    ASSERT_TRUE(metadata.ok()) << message_of(metadata);
    EXPECT_EQ(metadata->color, "blue");
    EXPECT_EQ(metadata->icon, "bug");
    EXPECT_EQ(metadata->pipeline, "dev");
    EXPECT_EQ(metadata->display, (DisplayProperties{std::nullopt, std::nullopt, "x"}));
    ASSERT_TRUE(metadata->schema);
    EXPECT_EQ(metadata->schema->fields.size(), 2u);
    // Names come out in byte order, so `points` precedes `summary` although the YAML gives it
    // second. A number field writes no `multiple` or `options`, while a text field writes both
    // even when the document leaves them out.
    EXPECT_EQ(json_text(template_schema_to_json(*metadata->schema)),
              R"({"points":{"required":false,"type":"number"},)"
              R"("summary":{"multiple":false,"options":[],"required":true,"type":"text"}})");
}

TEST(TemplateMetadata, AbsentNullAndEmptySchemas) {
    // A null document, one null key and nulls for several keys must all give the same record as a
    // default-built one.
    for (const char* yaml : {"~", "color: ~", "schema: ~\nicon: ~\npipeline: ~\ndisplay: ~"}) {
        auto metadata = read_template_metadata(yaml_value(yaml));
        ASSERT_TRUE(metadata.ok()) << yaml;
        EXPECT_EQ(*metadata, TemplateMetadata{}) << yaml;
    }
    auto empty = read_template_metadata(yaml_value("schema: {}"));
    ASSERT_TRUE(empty.ok());
    // An empty mapping still yields a schema, unlike null, so code that finds a schema cannot
    // assume it has fields.
    ASSERT_TRUE(empty->schema);
    EXPECT_TRUE(empty->schema->fields.empty());
    EXPECT_FALSE(empty->schema->is_multiple("anything"));
    EXPECT_EQ(json_text(template_schema_to_json(*empty->schema)), "{}");
}

TEST(TemplateMetadata, Refusals) {
    // Wrong kinds are refused at each depth: the document itself, a key, a field definition, and a
    // field type. In the `texts` case a valid field `a` does not save the schema from the bad `b`.
    testing::expect_refusals(
        read_template_metadata,
        {
            {"[a]", "invalid type: sequence"},
            {"text", "invalid type: string \"text\""},
            {"color: 5", "invalid type: integer `5`"},
            {"pipeline: [a]", "invalid type: sequence"},
            {"schema: [a]", "invalid type: sequence"},
            {"schema: {summary: text}", "invalid type: string \"text\""},
            {"schema: {a: {type: text}, b: {type: texts}}", "unknown variant `texts`"},
            {"display: red", "invalid type: string \"red\""},
        });
}

TEST(TemplateSchema, IsMultiple) {
    auto metadata = read_template_metadata(
        yaml_value("schema:\n"
                   "  tags: {type: text, multiple: true}\n"
                   "  tag: {type: text, multiple: false}\n"
                   "  points: {type: number, multiple: true}\n"
                   "  links: {type: relationship, template: t, multiple: true}\n"
                   "  owners: {type: user, multiple: true}\n"));
    ASSERT_TRUE(metadata.ok()) << message_of(metadata);
    const TemplateSchema& schema = *metadata->schema;
    EXPECT_TRUE(schema.is_multiple("tags"));
    EXPECT_FALSE(schema.is_multiple("tag"));
    // A number field does not take a list, even though its definition says `multiple: true`.
    EXPECT_FALSE(schema.is_multiple("points"));
    EXPECT_TRUE(schema.is_multiple("links"));
    EXPECT_TRUE(schema.is_multiple("owners"));
    // Names are matched with case, so `Tags` does not find `tags`.
    EXPECT_FALSE(schema.is_multiple("Tags"));
    EXPECT_FALSE(schema.is_multiple("missing"));
}

TEST(Template, CreateCopiesTheKeys) {
    TemplateMetadata metadata;
    metadata.color = "red";
    metadata.schema = TemplateSchema{};
    Template t = Template::create("task", "", "task.md", "text", "body", metadata);
    EXPECT_EQ(t.id, "task");
    EXPECT_EQ(t.name, "task");
    EXPECT_EQ(t.file_name, "task.md");
    EXPECT_EQ(t.color, "red");
    // A schema without fields is still present in the template; it does not collapse to none.
    EXPECT_TRUE(t.schema);
    EXPECT_EQ(t.icon, std::nullopt);
}

}  // namespace
}  // namespace tarvic

// Tests of field values, the display record and the artifact front-matter record.
#include "core/types/field_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/yaml.h"
#include "core/types/artifact.h"
#include "core/types/display.h"
#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::yaml_value;

// Covers each accepted shape and the places where YAML spelling and shape could be confused.
// Quoting turns true and 5 into text, while a bare date stays text because it has no shape of its
// own here.
TEST(FieldValue, ReadsByShape) {
    struct Case {
        const char* yaml;
        FieldValue expected;
    };
    // 18446744073709551615 is 2^64 - 1, which a double cannot hold; the literal and the read value
    // both round to 2^64, so they compare equal. The empty sequence must give the List kind, not
    // the empty text of a default FieldValue.
    const Case cases[] = {
        {"true", FieldValue(true)},
        {"'true'", FieldValue("true")},
        {"3", FieldValue(3.0)},
        {"-2.5", FieldValue(-2.5)},
        {"18446744073709551615", FieldValue(18446744073709551615.0)},
        {"'5'", FieldValue("5")},
        {"2025-01-31", FieldValue("2025-01-31")},
        {"[a, b]", FieldValue(FieldValue::List{"a", "b"})},
        {"[]", FieldValue(FieldValue::List{})},
    };
    for (const Case& c : cases) {
        auto read = read_field_value(yaml_value(c.yaml));
        // The YAML text is streamed because the loop would otherwise not show which case failed.
        // ASSERT stops before value() is called on a failed read.
        ASSERT_TRUE(read.ok()) << c.yaml;
        EXPECT_EQ(read.value(), c.expected) << c.yaml;
    }
}

TEST(FieldValue, OtherShapesMatchNoVariant) {
    // Null and a mapping fail as a whole; the four sequences fail on an item that is a number, a
    // boolean, a null or a nested list.
    for (const char* text : {"~", "{a: b}", "[a, 1]", "[a, true]", "[a, ~]", "[[a]]"}) {
        auto read = read_field_value(yaml_value(text));
        ASSERT_FALSE(read.ok()) << text;
        EXPECT_EQ(read.error().message,
                  "data did not match any variant of untagged enum FieldValue");
    }
}

TEST(FieldValue, WritesYamlWithFloatNumbers) {
    EXPECT_EQ(yaml::emit(field_value_to_yaml(FieldValue(3.0))), "3.0\n");
    EXPECT_EQ(yaml::emit(field_value_to_yaml(FieldValue("3"))), "\"3\"\n");
    // The item "no" must come out quoted, since YAML 1.1 readers take a bare no for a boolean.
    EXPECT_EQ(yaml::emit(field_value_to_yaml(FieldValue(FieldValue::List{"a", "no"}))),
              "- a\n- \"no\"\n");
    // A round trip through text. The text "true" and the list item "1" are the telling cases:
    // written without quotes they would come back as a boolean and a number, and the list would
    // then be refused.
    for (const FieldValue& value : {FieldValue("true"), FieldValue(3.0), FieldValue(false),
                                    FieldValue(FieldValue::List{"x", "1"})}) {
        Value back = yaml::parse(yaml::emit(field_value_to_yaml(value))).value();
        EXPECT_EQ(read_field_value(back).value(), value);
    }
}

TEST(FieldValue, WritesJson) {
    EXPECT_EQ(field_value_to_json(FieldValue(5.0)).dump(), "5.0");
    EXPECT_EQ(field_value_to_json(FieldValue(2.5)).dump(), "2.5");
    // Infinity and NaN are checked apart because both must fail std::isfinite in the writer.
    EXPECT_EQ(field_value_to_json(FieldValue(std::numeric_limits<double>::infinity())).dump(),
              "null");
    EXPECT_EQ(field_value_to_json(FieldValue(std::nan(""))).dump(), "null");
    EXPECT_EQ(field_value_to_json(FieldValue("x")).dump(), "\"x\"");
    EXPECT_EQ(field_value_to_json(FieldValue(true)).dump(), "true");
    EXPECT_EQ(field_value_to_json(FieldValue(FieldValue::List{"a", "b"})).dump(), "[\"a\",\"b\"]");
}

TEST(Display, StrictReader) {
    // The unknown key `background` is ignored, not refused. The expected record is filled by
    // position: color, icon, emoji.
    auto ok = read_display(yaml_value("{icon: star, color: red, background: x}"));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value(), (DisplayProperties{"red", "star", std::nullopt}));
    // An explicit null for a known key reads the same as leaving the key out.
    EXPECT_EQ(read_display(yaml_value("{color: ~}")).value(), DisplayProperties{});

    auto twice = read_display(yaml_value("{color: red, color: blue}"));
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message, "duplicate field `color`");
    auto number = read_display(yaml_value("{emoji: 5}"));
    ASSERT_FALSE(number.ok());
    // Just the start of the message is compared, so the wording after the type and value may
    // change freely.
    EXPECT_TRUE(number.error().message.starts_with("invalid type: integer `5`"))
        << number.error().message;
    EXPECT_FALSE(read_display(yaml_value("red")).ok());
}

TEST(Display, WritesSetKeysOnly) {
    // The middle field, icon, is unset and must leave no key behind; the YAML keeps the order
    // color, icon, emoji.
    DisplayProperties display{"red", std::nullopt, "x"};
    EXPECT_EQ(yaml::emit(display_to_yaml(display)), "color: red\nemoji: x\n");
    EXPECT_EQ(yaml::emit(display_to_yaml(DisplayProperties{})), "{}\n");
    // nlohmann::json sorts object keys by name, so emoji comes before icon here, unlike in the
    // YAML form.
    EXPECT_EQ(display_to_json(DisplayProperties{"red", "star", "x"}).dump(),
              "{\"color\":\"red\",\"emoji\":\"x\",\"icon\":\"star\"}");
    EXPECT_EQ(display_to_json(DisplayProperties{}).dump(), "{}");
}

TEST(ArtifactMetadata, StrictReaderAndWriter) {
    // Mixes known keys with two custom ones, `score` and `tags`, which must pass through the
    // FieldValue reader and come back out after the known keys.
    Value value = yaml_value(
        "title: T\nid: A-1\nstage: ~\ndepends_on: [A-2]\ndisplay: {color: red}\nscore: 3\n"
        "tags: [x]\n");
    auto read = read_artifact_metadata(value);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const ArtifactMetadata& meta = read.value();
    EXPECT_EQ(meta.title, "T");
    EXPECT_EQ(meta.stage, std::nullopt);
    EXPECT_EQ(meta.depends_on, std::vector<std::string>{"A-2"});
    // The integer 3 is held as the double 3.0, which is why the expected YAML below has "score:
    // 3.0".
    EXPECT_EQ(meta.extra.at("score"), FieldValue(3.0));
    // The output order is that of the writer, not of the input: id precedes title although the
    // input had title first. The null stage is left out.
    EXPECT_EQ(yaml::emit(artifact_metadata_to_yaml(meta).value()),
              "id: A-1\ntitle: T\ndisplay:\n  color: red\ndepends_on:\n  - A-2\nscore: 3.0\n"
              "tags:\n  - x\n");
}

TEST(ArtifactMetadata, StrictReaderErrors) {
    struct Case {
        const char* yaml;
        const char* message_start;
    };
    // `custom` is not a known key, so its value must match a FieldValue shape. Null is therefore
    // refused there, although a known key such as `stage` accepts it.
    const Case cases[] = {
        {"title: 5", "invalid type: integer `5`"},
        {"depends_on: A-2", "invalid type: string \"A-2\", expected a sequence"},
        {"display: red", "invalid type: string \"red\""},
        {"custom: ~", "data did not match any variant of untagged enum FieldValue"},
        {"custom: {a: b}", "data did not match any variant of untagged enum FieldValue"},
        {"custom: [a, 1]", "data did not match any variant of untagged enum FieldValue"},
        {"id: a\nid: b", "duplicate field `id`"},
        {"- a", "invalid type: sequence"},
    };
    for (const Case& c : cases) {
        auto read = read_artifact_metadata(yaml_value(c.yaml));
        ASSERT_FALSE(read.ok()) << c.yaml;
        EXPECT_TRUE(read.error().message.starts_with(c.message_start))
            << c.yaml << ": " << read.error().message;
    }
}

}  // namespace
}  // namespace tarvic

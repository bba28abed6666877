// Field texts: labels, plain numbers, options with icons, relationships, users with initials and
// colour, and durations.
#include "commands/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/test_store.h"

namespace tarvic::commands::format {
namespace {

// Each field drives a different branch: "status" has one option with label and icon and one with
// neither, "tags" is text without options, "parent" a relationship, "owner" a user field whose
// label is present but empty, and "estimate" a number.
constexpr std::string_view TEMPLATE =
    "---\n"
    "schema:\n"
    "  status:\n"
    "    type: text\n"
    "    label: Status\n"
    "    options:\n"
    "      - value: todo\n"
    "        label: To do\n"
    "        display: {icon: circle}\n"
    "      - value: done\n"
    "  tags:\n"
    "    type: text\n"
    "    multiple: true\n"
    "  parent:\n"
    "    type: relationship\n"
    "    template: task\n"
    "  owner:\n"
    "    type: user\n"
    "    label: ''\n"
    "  estimate:\n"
    "    type: number\n"
    "---\n";

// gtest builds a new fixture for each test, so a test starts with its own store holding one
// template and three users.
class FormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store.add_template("task", std::string(TEMPLATE));
        store.add_user("---\nuniqueId: u1\nname: Ruz Vovirozu\n---\n");
        // The name is quoted so that YAML keeps its leading, doubled and trailing blanks, which
        // the initials have to skip.
        store.add_user(
            "---\nuniqueId: u2\nname: \"  ada  de  la lovelace \"\n"
            "display: {color: '#ff8000'}\n---\n");
        store.add_user("---\nuniqueId: u3\nname: straße\ndisplay: {color: '#gg8000'}\n---\n");
        // Points into the template the store returned, so it is usable only as long as that
        // template lives. The dereferences presume that the template was accepted and has a
        // schema.
        schema = &*store.get_template("task")->schema;
    }
    // at() throws for an unknown name, so a misspelt field fails the test instead of passing as a
    // null definition, which format_field_rich accepts.
    const FieldDefinition* field(const std::string& name) { return &schema->fields.at(name); }

    testing::MemoryStore store;
    const TemplateSchema* schema = nullptr;
};

TEST_F(FormatTest, Labels) {
    EXPECT_EQ(field_label("status", schema), "Status");
    // The label is present though empty, so it wins over the name "owner"; "tags" below has none
    // and falls back to its name.
    EXPECT_EQ(field_label("owner", schema), "");
    EXPECT_EQ(field_label("tags", schema), "tags");
    EXPECT_EQ(field_label("other", schema), "other");
    EXPECT_EQ(field_label("status", nullptr), "status");
}

TEST_F(FormatTest, PlainValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        FieldValue value;
        std::string text;
    };
    // The two values of size 2^63 show the edge of the integer path: the negative one is in range
    // and prints exactly, while the positive one is outside and prints its shortest digits filled
    // up with zeros, 9223372036854776000.
    const Case cases[] = {
        {FieldValue(5.0), "5"},
        {FieldValue(2.50), "2.5"},
        {FieldValue(-0.0), "0"},
        {FieldValue(-3.0), "-3"},
        {FieldValue(0.1), "0.1"},
        {FieldValue(1e20), "100000000000000000000"},
        {FieldValue(9223372036854775808.0), "9223372036854776000"},
        {FieldValue(-9223372036854775808.0), "-9223372036854775808"},
        {FieldValue(std::nan("")), "NaN"},
        {FieldValue(inf), "inf"},
        {FieldValue(-inf), "-inf"},
        {FieldValue(true), "true"},
        {FieldValue(FieldValue::List{"a", "b"}), "a, b"},
        {FieldValue(FieldValue::List{}), ""},
        {FieldValue("text"), "text"},
    };
    // Texts are compared rather than numbers, so NaN, which is not equal to itself, needs no
    // special case.
    for (const Case& c : cases) EXPECT_EQ(format_field_value(c.value), c.text);
}

TEST_F(FormatTest, RichValues) {
    struct Case {
        FieldValue value;
        const FieldDefinition* definition;
        std::string text;
    };
    const Case cases[] = {
        {FieldValue("todo"), field("status"), "\u25cb To do"},
        {FieldValue("done"), field("status"), "done"},
        {FieldValue("other"), field("status"), "other"},
        {FieldValue(FieldValue::List{"todo", "x"}), field("status"), "\u25cb To do, x"},
        {FieldValue(3.0), field("status"), "3"},
        {FieldValue(FieldValue::List{"a", "b"}), field("tags"), "a, b"},
        {FieldValue(""), field("parent"), "(none)"},
        {FieldValue(FieldValue::List{}), field("parent"), "(none)"},
        {FieldValue(FieldValue::List{"T-1", "T-2"}), field("parent"), "T-1, T-2"},
        {FieldValue("T-1"), field("parent"), "T-1"},
        {FieldValue(true), field("parent"), "true"},
        {FieldValue("u1-Ruz Vovirozu"), field("owner"), "[RV] Ruz Vovirozu"},
        {FieldValue("u9-Gone"), field("owner"), "u9-Gone"},
        {FieldValue(FieldValue::List{"u1-R", "nobody"}), field("owner"),
         "[RV] Ruz Vovirozu, nobody"},
        {FieldValue(7.0), field("estimate"), "7"},
        {FieldValue("todo"), nullptr, "todo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_field_rich(c.value, c.definition, &store), c.text);
    }
    // Without a store a user field is shown as stored.
    EXPECT_EQ(format_field_rich(FieldValue("u1-R"), field("owner"), nullptr), "u1-R");
}

TEST_F(FormatTest, Users) {
    EXPECT_EQ(format_user(*store.get_user("u1")), "[RV] Ruz Vovirozu");
    // The name is printed with its own blanks: one separating blank plus the two that begin the
    // name make the three after the reset.
    EXPECT_EQ(format_user(*store.get_user("u2")),
              "\x1b[38;2;255;128;0m[ADLL]\x1b[0m   ada  de  la lovelace ");
    // "ß" upper-cases to two letters; "#gg8000" is no colour.
    EXPECT_EQ(format_user(*store.get_user("u3")), "[S] straße");
    // One wrong length on either side, one missing "#", one bad digit, and "#+f+f+f", which has
    // the right length and start, so only the digit check in hex_pair can refuse it.
    for (const char* color : {"#ff80", "ff8000", "#gg8000", "#ff80000", "#+f+f+f"}) {
        // Works on a copy, so the stored user keeps its settings for the next round.
        User user = *store.get_user("u1");
        user.metadata.display = DisplayProperties{std::string(color), std::nullopt, std::nullopt};
        EXPECT_EQ(format_user(user), "[RV] Ruz Vovirozu") << color;
    }
    User user = *store.get_user("u1");
    // Digits in mixed case: 0a is 10, Ff is 255 and 09 is 9.
    user.metadata.display = DisplayProperties{std::string("#0aFf09"), std::nullopt, std::nullopt};
    EXPECT_EQ(format_user(user), "\x1b[38;2;10;255;9m[RV]\x1b[0m Ruz Vovirozu");
}

// The pairs 59 and 60, and 3599 and 3600, pin both limits: a full minute or hour already moves to
// the larger unit and still shows the smaller one as 0.
TEST(FormatDuration, Units) {
    EXPECT_EQ(format_duration(0), "0s");
    EXPECT_EQ(format_duration(59), "59s");
    EXPECT_EQ(format_duration(60), "1m 0s");
    EXPECT_EQ(format_duration(3599), "59m 59s");
    EXPECT_EQ(format_duration(3600), "1h 0m");
    EXPECT_EQ(format_duration(93800), "26h 3m");
}

}  // namespace
}  // namespace tarvic::commands::format

// Artifact change reports in their human and JSON forms, styled and plain.
#include "commands/artifact_reports.h"

#include <gtest/gtest.h>

#include "commands/style.h"

namespace tarvic::commands::output {
namespace {

// Pins the exact bytes of the change reports by calling the renderers directly with literal
// arguments and comparing whole strings. The fixture turns styling off before each test, and the
// tests that need it turn it on themselves. One test covers plain text, one the escape codes and
// one JSON.
constexpr OutputFormat H = OutputFormat::Human;
constexpr OutputFormat J = OutputFormat::Json;
constexpr OutputFormat R = OutputFormat::Raw;

class ReportsTest : public ::testing::Test {
  protected:
    // The styling switch is global and tests leave it on, so it must be reset here or the plain
    // comparisons would depend on the order in which tests run.
    void SetUp() override { style::set_enabled(false); }
};

TEST_F(ReportsTest, HumanTexts) {
    const std::optional<std::string> none;
    struct Case {
        std::string text;
        std::string expected;
    };
    // The counts 0, 1, 2 and 3 cover the wording: no comment clause at 0, singular at 1, plural
    // above. Two rows use Raw to show that it gives the same text as Human.
    const Case cases[] = {
        {render_update_success("TRV-1", {{"Status", "Done"}, {"tags", "(cleared)"}}, H),
         "\u2713 Updated artifact TRV-1\n  \u00b7 Status \u2192 Done\n  \u00b7 tags \u2192 "
         "(cleared)\n"},
        {render_update_success("TRV-1", {}, H), "\u2713 Updated artifact TRV-1\n"},
        {render_content_update_success("TRV-1", H), "\u2713 Updated body of artifact TRV-1\n"},
        {render_body_edit_success("TRV-1", 1, H),
         "\u2713 Edited body of artifact TRV-1 (1 replacement)\n"},
        {render_body_edit_success("TRV-1", 3, R),
         "\u2713 Edited body of artifact TRV-1 (3 replacements)\n"},
        {render_artifact_create_success("TRV-1", "task", "Fix it", H),
         "\u2713 Created artifact TRV-1 (task) \u2014 Fix it\n"},
        {render_artifact_delete_success("TRV-1", "Fix it", "task", 0, none, H),
         "\u2713 Deleted artifact TRV-1 (Fix it).\n"},
        {render_artifact_delete_success("TRV-1", "Fix it", "task", 1, none, H),
         "\u2713 Deleted artifact TRV-1 (Fix it) and 1 comment.\n"},
        {render_artifact_delete_success("TRV-1", "Fix it", none, 2, none, R),
         "\u2713 Deleted artifact TRV-1 (Fix it) and 2 comments.\n"},
        {render_artifact_delete_success("TRV-1", "Fix it", none, 0, "db locked", H),
         "\u2713 Deleted artifact TRV-1 (Fix it).\n! Comment cleanup failed: db locked\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST_F(ReportsTest, StyledHumanTexts) {
    style::set_enabled(true);
    // Only the mark, the id and the label carry escape codes; the value after the arrow stays
    // plain. Each styled piece ends with its own reset, so no style runs into the next word.
    EXPECT_EQ(render_update_success("TRV-1", {{"Status", "Done"}}, H),
              "\x1b[1;32m\u2713\x1b[0m Updated artifact \x1b[1mTRV-1\x1b[0m\n"
              "  \x1b[2m\u00b7\x1b[0m \x1b[32mStatus\x1b[0m \u2192 Done\n");
    EXPECT_EQ(render_artifact_delete_success("TRV-1", "T", std::nullopt, 0, "x", H),
              "\x1b[1;32m\u2713\x1b[0m Deleted artifact \x1b[1mTRV-1\x1b[0m (T).\n"
              "\x1b[1;33m!\x1b[0m Comment cleanup failed: x\n");
}

TEST_F(ReportsTest, JsonObjects) {
    // Styling never reaches JSON.
    style::set_enabled(true);
    // The label "b" is given twice: the later "3" replaces "1", and the keys come out sorted
    // although "b" came first.
    EXPECT_EQ(render_update_success("TRV-1", {{"b", "1"}, {"a", "2"}, {"b", "3"}}, J),
              "{\n  \"id\": \"TRV-1\",\n  \"status\": \"ok\",\n  \"updated_fields\": {\n"
              "    \"a\": \"2\",\n    \"b\": \"3\"\n  }\n}\n");
    EXPECT_EQ(render_update_success("TRV-1", {}, J),
              "{\n  \"id\": \"TRV-1\",\n  \"status\": \"ok\",\n  \"updated_fields\": {}\n}\n");
    // The replacement count must stay a JSON number, without quotes.
    EXPECT_EQ(render_body_edit_success("TRV-1", 3, J),
              "{\n  \"body_edited\": true,\n  \"id\": \"TRV-1\",\n  \"replacements\": 3,\n"
              "  \"status\": \"ok\"\n}\n");
    EXPECT_EQ(render_content_update_success("TRV-1", J),
              "{\n  \"body_updated\": true,\n  \"id\": \"TRV-1\",\n  \"status\": \"ok\"\n}\n");
    // With no type and a cleanup error, "type" is absent and "commentError" appears, yet "status"
    // is still "ok". The next case is the reverse, with a type and no error.
    EXPECT_EQ(render_artifact_delete_success("TRV-1", "T", std::nullopt, 0, "x", J),
              "{\n  \"commentError\": \"x\",\n  \"commentsDeleted\": 0,\n  \"deleted\": true,\n"
              "  \"id\": \"TRV-1\",\n  \"status\": \"ok\",\n  \"title\": \"T\"\n}\n");
    EXPECT_EQ(render_artifact_delete_success("TRV-1", "T", "bug", 2, std::nullopt, J),
              "{\n  \"commentsDeleted\": 2,\n  \"deleted\": true,\n  \"id\": \"TRV-1\",\n"
              "  \"status\": \"ok\",\n  \"title\": \"T\",\n  \"type\": \"bug\"\n}\n");
}

}  // namespace
}  // namespace tarvic::commands::output

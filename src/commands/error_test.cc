// The message text of every CliError kind.
#include "commands/error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvic::commands {
namespace {

// Checks the wording, order and JSON value of command errors. One table pairs an error of each
// kind with its exact text, and a row's position doubles as the expected numeric value of its
// kind. A separate test follows a JSON value through an error and compares both the value and its
// dumped text.
TEST(CliError, EachKindHasItsText) {
    // A new kind needs its row at the same position as in the enum. The first row gives "status"
    // before "hint" but expects them swapped, because the JSON object sorts its keys.
    const std::vector<std::pair<CliError, std::string>> cases = {
        {CliError::json(nlohmann::json{{"status", "needs_push"}, {"hint", "x"}}),
         R"({"hint":"x","status":"needs_push"})"},
        {CliError::project_not_found(),
         "No Tarvic project found. No project in the Tarvic database is linked to the current "
         "directory or any parent."},
        {CliError::artifact_not_found("TRV-1"),
         "Artifact 'TRV-1' not found. Check the ID and try again."},
        {CliError::invalid_field("f"), "Invalid field: f"},
        {CliError::io("Broken pipe"), "I/O error: Broken pipe"},
        {CliError::parse("p"), "Parse error: p"},
        {CliError::database("d"), "Database error: d"},
        {CliError::cancelled(), ""},
        {CliError::edit("e"), "Edit error: e"},
        {CliError::template_not_found("t"),
         "Template 't' not found. Check the name and try again."},
        {CliError::template_in_use("u"), "Template in use: u"},
        {CliError::template_already_exists("t"),
         "Template 't' already exists. Use 'template update' to modify it."},
        {CliError::action_not_found("a"), "Action 'a' not found. Check the name and try again."},
        {CliError::action_already_exists("a"),
         "Action 'a' already exists. Use 'action update' to modify it."},
        {CliError::pipeline_not_found("p"), "Pipeline 'p' not found. Check the id and try again."},
        {CliError::pipeline_already_exists("p"),
         "Pipeline 'p' already exists. Use 'pipeline update' to modify it."},
        {CliError::daemon("down"), "Daemon error: down"},
        {CliError::editor_failed(2), "Editor exited with status 2; nothing was saved."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [error, text] = cases[i];
        // Catches kinds that were reordered even when every text is still right.
        EXPECT_EQ(static_cast<std::size_t>(error.kind()), i) << "kinds keep their order";
        EXPECT_EQ(error.message(), text);
    }
}

TEST(CliError, JsonKindKeepsItsValue) {
    // The lone byte FF is not valid UTF-8, and the nested object has its keys out of order.
    const nlohmann::json value = {{"b", 1}, {"a", {{"d", "\xff"}, {"c", nullptr}}}};
    const CliError error = CliError::json(value);
    // Has to stop the test on failure, since the next line dereferences the pointer.
    ASSERT_NE(error.json_value(), nullptr);
    EXPECT_EQ(*error.json_value(), value);
    // In the text the bad byte has become U+FFFD (EF BF BD) and the keys are sorted at both
    // levels, while the carried value above still equals the input.
    EXPECT_EQ(error.message(), "{\"a\":{\"c\":null,\"d\":\"\xEF\xBF\xBD\"},\"b\":1}");
    EXPECT_EQ(CliError::parse("x").json_value(), nullptr);
}

}  // namespace
}  // namespace tarvic::commands

// Error texts, the mapping of handler errors and reading the artifact id back out of a result.
#include "mcp/tool_result.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tarvic::mcp {
namespace {

using commands::CliError;

// Checks the texts that tools hand to the agent by comparing whole strings, so key order, spacing
// and escaping are pinned along with the values. Each test calls one or two functions directly and
// shares no state with the others. The cases cover building an error text, mapping a handler's
// error to one, reading an id back from a result, and wrapping an outcome.
TEST(ToolError, IsCompactJsonWithEscapedMessage) {
    EXPECT_EQ(tool_error("cancelled", "Operation cancelled."),
              R"({"error":{"code":"cancelled","message":"Operation cancelled."}})");
    EXPECT_EQ(tool_error("parse_error", "a \"b\"\nc\\"),
              R"({"error":{"code":"parse_error","message":"a \"b\"\nc\\"}})");
}

// The last case is JSON-valued and must come out bare, without the error wrapper. Its keys go in
// as status, artifact_id and are expected in sorted order, which is how nlohmann's default object
// stores them.
TEST(ToolError, MapsEveryHandlerErrorKind) {
    const std::pair<CliError, std::string> cases[] = {
        {CliError::project_not_found(),
         R"({"error":{"code":"project_not_found","message":"No Tarvic project found at the configured path."}})"},
        {CliError::invalid_field("Field 'a' must be a number"),
         R"({"error":{"code":"validation_error","message":"Invalid field values:\nField 'a' must be a number"}})"},
        {CliError::io("Permission denied"),
         R"({"error":{"code":"io_error","message":"Permission denied"}})"},
        {CliError::cancelled(),
         R"({"error":{"code":"cancelled","message":"Operation cancelled."}})"},
        {CliError::template_already_exists("task"),
         R"({"error":{"code":"template_already_exists","message":"Template already exists."}})"},
        {CliError::pipeline_not_found("p"),
         R"({"error":{"code":"pipeline_not_found","message":"Pipeline 'p' not found. Check the id and try again."}})"},
        {CliError::daemon("gone"), R"({"error":{"code":"daemon_error","message":"gone"}})"},
        {CliError::json(nlohmann::json{{"status", "needs_push"}, {"artifact_id", "A"}}),
         R"({"artifact_id":"A","status":"needs_push"})"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(cli_error_to_tool_error(error), text);
}

TEST(ParseResolvedArtifactId, TakesOnlyATextMemberOfAnObject) {
    EXPECT_EQ(parse_resolved_artifact_id(R"({"x":[1],"artifact_id":"TRV-abc123"})"), "TRV-abc123");
    // Empty text still counts as a value, so a caller has to tell "" from nullopt.
    EXPECT_EQ(parse_resolved_artifact_id(R"({"artifact_id":""})"), "");
    // The second input is not JSON at all, so a parse failure must end as none too.
    for (const char* text : {R"(["TRV-abc123"])", "TRV-abc123", R"({"artifact_id":5})",
                             R"({"artifact_id":null})", R"({"other":"x"})"}) {
        EXPECT_EQ(parse_resolved_artifact_id(text), std::nullopt) << text;
    }
}

TEST(ToolResult, WrapsTheTextInOneContentItem) {
    EXPECT_EQ(tool_result_json(ToolOutcome("{}\n")),
              R"({"content":[{"type":"text","text":"{}\n"}],"isError":false})");
    EXPECT_EQ(tool_result_json(err(std::string("e"))),
              R"({"content":[{"type":"text","text":"e"}],"isError":true})");
}

}  // namespace
}  // namespace tarvic::mcp

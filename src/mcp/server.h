// TarvicServer: what the MCP server knows (the project path it was started with and its tool
// table) and the context every tool call finds afresh: the project, its stores, the artifact and
// the repository of the working directory. Nothing is cached between calls.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "db/comment_provider.h"
#include "fs/provider.h"
#include "mcp/tool_result.h"

namespace tarvic {
class Value;
}

namespace tarvic::mcp {

struct ToolSpec;

// The outcome of tools/call: a tool result object, or a JSON-RPC error message (code -32602).
using CallResult = Result<std::string, std::string>;

class TarvicServer {
  public:
    // `project` is the global --project value as given, neither resolved nor checked.
    explicit TarvicServer(std::optional<std::filesystem::path> project);

    const std::optional<std::filesystem::path>& project() const { return m_project; }

    // The tool of that name, or nullptr.
    const ToolSpec* get_tool(std::string_view name) const;
    // The "tools/list" result: every tool, sorted by name, in one page.
    const std::string& list_tools() const { return m_list_result; }
    // Reads the arguments (nullptr: none) as the tool's record and runs it; "tool not found" and
    // "failed to deserialize parameters: …" are errors of the call itself.
    CallResult call_tool(std::string_view name, const Value* arguments) const;

    // (project directory, code root); the code root falls back to the project directory.
    Result<std::pair<std::filesystem::path, std::filesystem::path>, std::string> discover_paths()
        const;
    // (current directory, code root) for the tools that resolve an artifact themselves.
    Result<std::pair<std::filesystem::path, std::filesystem::path>, std::string> cwd_and_code_root()
        const;
    Result<std::string, std::string> resolve_artifact_id_or_err(
        const std::optional<std::string>& id) const;
    // The same with the current directory and code root already found.
    static Result<std::string, std::string> resolve_artifact_id_at(
        const std::optional<std::string>& id, const std::filesystem::path& cwd,
        const std::filesystem::path& code_root);
    Result<std::filesystem::path, std::string> resolve_repo_path(
        const std::optional<std::string>& repo_path) const;
    Result<fs::FsProjectProvider, std::string> load_project_provider() const;
    Result<db::DbCommentProvider, std::string> load_comment_provider() const;

    // Announces a change to the daemon without waiting: the project is discovered now, the
    // publication runs on a detached thread. A project without id is skipped with one line on
    // standard error.
    void spawn_publish(std::string_view entity_type, std::string_view action,
                       std::string_view entity_id,
                       std::optional<std::string> artifact_id = std::nullopt) const;

  private:
    std::optional<std::filesystem::path> m_project;
    std::vector<const ToolSpec*> m_sorted;
    std::string m_list_result;
};

}  // namespace tarvic::mcp

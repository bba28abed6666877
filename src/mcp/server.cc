// The server record, tool dispatch, and the context of a tool call.
#include "mcp/server.h"

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "commands/context.h"
#include "commands/stdio.h"
#include "daemon/events.h"
#include "db/discovery.h"
#include "git/objects/damage_watch.h"
#include "git/workflow/context.h"
#include "mcp/tools.h"

namespace tarvic::mcp {

using commands::CliError;

namespace {

// Answers the two tool requests of a session and finds the context that tools work in. The
// constructor sorts the tool table and renders the list once; `call_tool` then looks a tool up,
// reads its arguments, runs it and wraps the outcome. The remaining methods discover the project,
// its stores and paths anew on each use and turn failures into the JSON error text of
// `tool_error`. Calls may run at the same time on several threads, so the members are written only
// in the constructor.
std::string tools_list_result(const std::vector<const ToolSpec*>& tools) {
    json::ObjectWriter result;
    result.member("tools", [&](std::string& out) {
        out += '[';
        for (std::size_t i = 0; i < tools.size(); ++i) {
            if (i > 0) out += ',';
            json::ObjectWriter tool(out);
            tool.text("name", tools[i]->name)
                .text("description", tools[i]->description)
                .raw("inputSchema", input_schema(*tools[i]->record));
            tool.close();
        }
        out += ']';
    });
    return result.finish();
}

// The `error_code` overload reports a failure, such as a deleted working directory, as a value
// instead of throwing.
Result<std::filesystem::path, std::string> current_dir() {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return err(tool_error("io_error", error.message()));
    return cwd;
}

}  // namespace

TarvicServer::TarvicServer(std::optional<std::filesystem::path> project)
    : m_project(std::move(project)) {
    // Keeps pointers to the table's own entries, so the table must outlive the server.
    for (const ToolSpec& tool : tool_table()) m_sorted.push_back(&tool);
    // `get_tool` searches by halves and depends on this order, and the list rendered next takes
    // the same order.
    std::sort(m_sorted.begin(), m_sorted.end(),
              [](const ToolSpec* a, const ToolSpec* b) { return a->name < b->name; });
    m_list_result = tools_list_result(m_sorted);
}

const ToolSpec* TarvicServer::get_tool(std::string_view name) const {
    auto found = std::lower_bound(
        m_sorted.begin(), m_sorted.end(), name,
        [](const ToolSpec* tool, std::string_view key) { return tool->name < key; });
    // `lower_bound` gives the first name not less than the one asked for, which may be a different
    // tool: with "b_get" in the table, asking for "b" lands on it and is refused here.
    if (found == m_sorted.end() || (*found)->name != name) return nullptr;
    return *found;
}

// An error returned from here becomes a JSON-RPC error. A failure of the tool itself is still a
// value, marked by `isError` in the result text.
CallResult TarvicServer::call_tool(std::string_view name, const Value* arguments) const {
    const ToolSpec* tool = get_tool(name);
    if (!tool) return err(std::string("tool not found"));
    auto params = read_params(*tool->record, arguments);
    if (!params.ok()) return err("failed to deserialize parameters: " + params.error());
    // A tool whose reads met a damaged object answers with it, as a failed command does, rather
    // than with what it made around the object.
    const git::DamageWatch watch;
    ToolOutcome outcome = tool->run(*this, *params);
    // Replaces the outcome even when the tool succeeded.
    if (auto damaged = watch.text()) {
        outcome = err(cli_error_to_tool_error(commands::CliError::parse(std::move(*damaged))));
    }
    return tool_result_json(std::move(outcome));
}

Result<std::pair<std::filesystem::path, std::filesystem::path>, std::string>
TarvicServer::discover_paths() const {
    auto found = db::discovery::discover_project(m_project);
    if (!found.ok()) return err(tool_error("project_not_found", found.error().message()));
    // A copy, made before `project_dir` is moved out below. Without a code root both halves of the
    // pair are the project directory.
    std::filesystem::path code_root = found->code_root.value_or(found->project_dir);
    return std::pair(std::move(found->project_dir), std::move(code_root));
}

Result<std::pair<std::filesystem::path, std::filesystem::path>, std::string>
TarvicServer::cwd_and_code_root() const {
    // The current directory comes first, so when both lookups fail the error is `io_error`, not
    // `project_not_found`.
    std::filesystem::path cwd = TRY(current_dir());
    auto paths = TRY(discover_paths());
    return std::pair(std::move(cwd), std::move(paths.second));
}

Result<std::string, std::string> TarvicServer::resolve_artifact_id_or_err(
    const std::optional<std::string>& id) const {
    const auto [cwd, code_root] = TRY(cwd_and_code_root());
    return resolve_artifact_id_at(id, cwd, code_root);
}

Result<std::string, std::string> TarvicServer::resolve_artifact_id_at(
    const std::optional<std::string>& id, const std::filesystem::path& cwd,
    const std::filesystem::path& code_root) {
    auto resolved = git::context::resolve_artifact_id(id, cwd, code_root);
    if (!resolved.ok()) return err(tool_error("config_error", resolved.error().message()));
    return std::move(resolved).value();
}

Result<std::filesystem::path, std::string> TarvicServer::resolve_repo_path(
    const std::optional<std::string>& repo_path) const {
    // A path given by the caller is returned as it is, neither checked nor made absolute, and
    // needs no project.
    if (repo_path) return std::filesystem::path(*repo_path);
    const auto paths = TRY(discover_paths());
    const std::filesystem::path cwd = TRY(current_dir());
    auto repo = git::context::repo_path_for_cwd(cwd, paths.second);
    if (!repo.ok()) return err(tool_error("config_error", repo.error().message()));
    return std::move(repo).value();
}

Result<fs::FsProjectProvider, std::string> TarvicServer::load_project_provider() const {
    auto store = commands::load_provider(m_project);
    if (store.ok()) return std::move(store).value();
    // Only a missing project has its own code; other failures to load are reported as `io_error`
    // with their message.
    if (store.error().kind() == CliError::Kind::ProjectNotFound) {
        return err(
            tool_error("project_not_found", "No Tarvic project found at the configured path."));
    }
    return err(tool_error("io_error", store.error().message()));
}

Result<db::DbCommentProvider, std::string> TarvicServer::load_comment_provider() const {
    auto store = commands::load_comment_provider(m_project);
    if (store.ok()) return std::move(store).value();
    if (store.error().kind() == CliError::Kind::Database) {
        // A database failure passes on its payload alone, while the other kinds pass on their full
        // message under `config_error`.
        return err(tool_error("database_error", store.error().payload()));
    }
    return err(tool_error("config_error", store.error().message()));
}

// Returns nothing, so a tool cannot learn that the announcement failed; both failures leave a line
// on standard error instead.
void TarvicServer::spawn_publish(std::string_view entity_type, std::string_view action,
                                 std::string_view entity_id,
                                 std::optional<std::string> artifact_id) const {
    auto found = db::discovery::discover_project(m_project);
    // A failed discovery and a project without an id end the same way, with the same reason in the
    // line.
    if (!found.ok() || !found->project_id) {
        (void)commands::write_stderr(
            "[evt mcp] spawn_publish SKIP tag=" + std::string(entity_type) + ":" +
            std::string(action) + ":" + std::string(entity_id) + " reason=no-project-id\n");
        return;
    }
    // The `std::thread` constructor throws when no thread can be started; caught here, that does
    // not fail the tool's call.
    try {
        // The views become strings because the detached thread may still run after the caller's
        // text is gone.
        std::thread(daemon::events::publish_change, std::move(*found->project_id),
                    std::string(entity_type), std::string(action), std::string(entity_id),
                    std::move(artifact_id))
            .detach();
    } catch (const std::system_error& error) {
        (void)commands::write_stderr(
            "[evt mcp] spawn_publish FAIL tag=" + std::string(entity_type) + ":" +
            std::string(action) + ":" + std::string(entity_id) + " err=" + error.what() + "\n");
    }
}

}  // namespace tarvic::mcp

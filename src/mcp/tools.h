// The tool table: each tool's name, description, parameter record and method.
#pragma once

#include <span>
#include <string_view>

#include "mcp/params.h"
#include "mcp/tool_result.h"

namespace tarvic::mcp {

// A forward declaration is enough because the signatures below take the server only by const
// reference. The files that call into it include mcp/server.h for the full type.
class TarvicServer;

using ToolMethod = ToolOutcome (*)(const TarvicServer& server, const Params& params);

// A row owns nothing: the name and description are views and the record is a plain pointer, so
// what they refer to must live as long as the row is used.
struct ToolSpec {
    std::string_view name;
    std::string_view description;
    const RecordSpec* record;
    // A plain function pointer carries no state, so a method gets all its input through the server
    // and the parameters.
    ToolMethod run;
};

// The 35 tools in the order they are registered.
std::span<const ToolSpec> tool_table();

// The text the server gives agents with its information.
extern const std::string_view INSTRUCTIONS;

namespace tools {

// Every tool has the ToolMethod signature, even where it ignores the parameters, so that it fits a
// table row. The methods dereference their required texts without a test, so those must be present
// before a method runs.
ToolOutcome artifact_create(const TarvicServer& server, const Params& params);
ToolOutcome artifact_get(const TarvicServer& server, const Params& params);
ToolOutcome artifact_update(const TarvicServer& server, const Params& params);
ToolOutcome artifact_body_edit(const TarvicServer& server, const Params& params);
ToolOutcome artifact_delete(const TarvicServer& server, const Params& params);
ToolOutcome artifact_search(const TarvicServer& server, const Params& params);

// A thread the user withdrew is turned away by the reply and claim tools; the resolve tool leaves
// that case to its handler.
ToolOutcome comment_list(const TarvicServer& server, const Params& params);
ToolOutcome comment_add(const TarvicServer& server, const Params& params);
ToolOutcome comment_reply(const TarvicServer& server, const Params& params);
ToolOutcome comment_claim(const TarvicServer& server, const Params& params);
ToolOutcome comment_resolve(const TarvicServer& server, const Params& params);

ToolOutcome template_get(const TarvicServer& server, const Params& params);
ToolOutcome template_list(const TarvicServer& server, const Params& params);
ToolOutcome template_delete(const TarvicServer& server, const Params& params);

// The action and pipeline tools share one implementation in tools_records.cc and differ only in
// handlers, entity name and parameter keys.
ToolOutcome action_list(const TarvicServer& server, const Params& params);
ToolOutcome action_get(const TarvicServer& server, const Params& params);
ToolOutcome action_create(const TarvicServer& server, const Params& params);
ToolOutcome action_update(const TarvicServer& server, const Params& params);
ToolOutcome action_delete(const TarvicServer& server, const Params& params);
ToolOutcome action_rename(const TarvicServer& server, const Params& params);

ToolOutcome pipeline_list(const TarvicServer& server, const Params& params);
ToolOutcome pipeline_get(const TarvicServer& server, const Params& params);
ToolOutcome pipeline_create(const TarvicServer& server, const Params& params);
ToolOutcome pipeline_update(const TarvicServer& server, const Params& params);
ToolOutcome pipeline_delete(const TarvicServer& server, const Params& params);
ToolOutcome pipeline_rename(const TarvicServer& server, const Params& params);

// The artifact tools here work from the server's working directory and code root, the git ones
// from a resolved `repo_path`.
ToolOutcome artifact_commit(const TarvicServer& server, const Params& params);
ToolOutcome artifact_status(const TarvicServer& server, const Params& params);
ToolOutcome git_status(const TarvicServer& server, const Params& params);
ToolOutcome git_diff(const TarvicServer& server, const Params& params);
ToolOutcome git_rebase_continue(const TarvicServer& server, const Params& params);
ToolOutcome git_rebase_abort(const TarvicServer& server, const Params& params);

// These three are given the daemon's credential source.
ToolOutcome artifact_sync(const TarvicServer& server, const Params& params);
ToolOutcome git_push(const TarvicServer& server, const Params& params);
ToolOutcome artifact_pr_create(const TarvicServer& server, const Params& params);

}  // namespace tools

}  // namespace tarvic::mcp

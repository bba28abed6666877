// The status answer.
#include "dev/status.h"

#include "base/json.h"
#include "dev/state.h"
#include "fs/discovery.h"
#include "fs/loader.h"
#include "git/context.h"

namespace tarvic::dev {

Response get_status(const AppState& state) {
    std::optional<std::string> artifact_id;
    std::optional<std::string> artifact_title;
    if (auto id = git::context::resolve_artifact_id(std::nullopt, state.cwd, state.code_root);
        id.ok()) {
        artifact_id = std::move(id).value();
        if (auto path = fs::discovery::resolve_artifact_path(state.project_dir, *artifact_id);
            path.ok()) {
            if (auto artifact = fs::loader::load_artifact(*path); artifact.ok()) {
                artifact_title = std::move(artifact->title);
            }
        }
    }
    std::string roots = "[";
    for (const std::string& root : state.doc_roots) {
        if (roots.size() > 1) roots.push_back(',');
        roots.append(json::quote(root));
    }
    roots.push_back(']');
    json::ObjectWriter w;
    w.text("project_name", state.project_name)
        .text("user", state.git_user())
        .text("version", VERSION)
        .raw("doc_roots", roots)
        .text("artifact_id", artifact_id)
        .text("artifact_title", artifact_title);
    return json_response(200, w.finish());
}

}  // namespace tarvic::dev

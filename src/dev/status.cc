// The status answer, kept between requests while the files it is read from stay unchanged.
#include "dev/status.h"

#include "base/json.h"
#include "dev/state.h"
#include "fs/discovery.h"
#include "fs/loader.h"
#include "git/inputs.h"
#include "git/workflow/context.h"

namespace tarvic::dev {
namespace {

namespace stdfs = std::filesystem;

// What the artifact file lookup lists: the artifacts folder and each type folder in it.
std::vector<stdfs::path> type_folders(const stdfs::path& project_dir) {
    // The folder is listed even when it doesn't exist: its stamp then says so, and creating it
    // later counts as a change.
    std::vector<stdfs::path> inputs = {project_dir / "artifacts"};
    std::error_code error;
    for (stdfs::directory_iterator it(project_dir / "artifacts", error), end; !error && it != end;
         it.increment(error)) {
        // Entries go in without a check of their type. A folder's modification time moves when
        // something is added, removed or renamed directly in it, which is why the folders inside
        // need stamps of their own.
        inputs.push_back(it->path());
    }
    return inputs;
}

// Inputs are named before they are read, so a change that falls between the stamp and the read
// shows up as a difference at the next request. Anything new that is read here has to be named the
// same way, or the kept answer goes stale.
std::string make_status(const AppState& state, const StatusCache::Inputs& inputs) {
    inputs(git::inputs::current_branch_inputs(state.cwd));
    inputs({state.code_root / ".worktrees"});
    inputs(git::inputs::user_name_inputs(state.code_root));
    std::optional<std::string> artifact_id;
    std::optional<std::string> artifact_title;
    // A failure at any of these steps is no error for the request: the id, the title or both just
    // stay unset.
    if (auto id = git::context::resolve_artifact_id(std::nullopt, state.cwd, state.code_root);
        id.ok()) {
        artifact_id = std::move(id).value();
        inputs(type_folders(state.project_dir));
        if (auto path = fs::discovery::resolve_artifact_path(state.project_dir, *artifact_id);
            path.ok()) {
            inputs({*path});
            if (auto artifact = fs::loader::load_artifact(*path); artifact.ok()) {
                artifact_title = std::move(artifact->title);
            }
        }
    }
    std::string roots = "[";
    for (const std::string& root : state.doc_roots) {
        // A size above 1 means that a root already follows the bracket. Roots docs and spec give
        // ["docs","spec"], and no roots give [].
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
    return w.finish();
}

}  // namespace

Response get_status(const AppState& state) {
    return json_response(200, state.status_cache->answer([&](const StatusCache::Inputs& inputs) {
        return make_status(state, inputs);
    }));
}

}  // namespace tarvic::dev

// The diff route.
#include "dev/diff.h"

#include "dev/state.h"

namespace tarvic::dev {

Response get_diff(const AppState& state) {
    if (state.doc_roots.empty()) return json_response(200, R"({"files":[],"headSha":null})");
    return error_response(500, "git diff failed: this build has no diff support yet");
}

}  // namespace tarvic::dev

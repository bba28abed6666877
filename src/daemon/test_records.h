// A session record shared by the daemon's message tests, with its exact JSON.
#pragma once

#include <string>

#include "daemon/types.h"

namespace tarvic::daemon::types::test {

inline SessionInfo sample_info() {
    SessionInfo info;
    info.id = "s1";
    info.label = "Build";
    info.code_root = "/p";
    info.session_path = "/p/sub";
    info.pid = 4242;
    info.cols = 80;
    info.rows = 24;
    info.created = "2024-06-01T10:00:00Z";
    return info;
}

inline const std::string SAMPLE_INFO_JSON =
    R"({"id":"s1","label":"Build","artifactId":null,"actionId":null,"codeRoot":"/p",)"
    R"("sessionPath":"/p/sub","pid":4242,"status":"running","cols":80,"rows":24,)"
    R"("created":"2024-06-01T10:00:00Z","needsInput":false})";

}  // namespace tarvic::daemon::types::test

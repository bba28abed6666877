// The change publisher: after a successful change to project data, the MCP server and the dev
// server hand it to the daemon, which forwards it to every subscribed client. Best effort:
// failures only show as one line on standard error.
#pragma once

#include <optional>
#include <string>

namespace tarvic::daemon::events {

// Sends one change (no payload) to the daemon, starting it when none runs. Writes "[evt cli]
// publish CONNECT-FAIL tag={} err={}" when the daemon cannot be reached and "[evt cli] publish
// FAIL tag={} err={}" when the request fails, the tag being "{entity_type}:{action}:{entity_id}".
// Blocking; callers that must not wait run it on a thread of their own.
void publish_change(std::string project_id, std::string entity_type, std::string action,
                    std::string entity_id, std::optional<std::string> artifact_id);

}  // namespace tarvic::daemon::events

// The shared helpers of the session commands: the daemon connection, a typed id or id prefix
// turned into a full session id, the session table, the JSON list and the short project name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "commands/error.h"
#include "daemon/client.h"
#include "daemon/types.h"

namespace tarvic::cli::sessions {

using commands::CliError;
using daemon::DaemonClient;
using daemon::types::SessionInfo;

// Connects to the daemon, starting it when none answers; "Failed to connect to daemon: {}".
Result<DaemonClient, CliError> connect();
// The error of a failed connection: "Failed to connect to daemon: {}".
CliError connect_error(const daemon::ClientError& error);

// The full id of the session `typed` names: itself when the daemon knows that exact id, else the
// one session whose id starts with it.
Result<std::string, CliError> resolve_session_id(DaemonClient& client, std::string_view typed);

// The prefix step of resolve_session_id over the daemon's list: "No session matching '{}'" or
// "'{}' matches {} sessions: {}. Be more specific." unless exactly one id starts with `typed`.
Result<std::string, CliError> match_session_prefix(const std::vector<SessionInfo>& sessions,
                                                   std::string_view typed);

// The last non-empty piece of a path split at "/" ("/a/b/" gives "b"); the path itself when it
// has none.
std::string short_project(std::string_view path);

// The table of `sessions list`: header, rule, one row per session and the total.
std::string session_table(const std::vector<SessionInfo>& sessions,
                          const tarvic::Clock& clock = tarvic::system_clock());

// The sessions as a pretty-printed JSON array (two-blank indent, keys in the record's order); a
// failure of the JSON writer is CliError::Daemon with its text.
Result<std::string, CliError> sessions_json(const std::vector<SessionInfo>& sessions);

// "Running" or "Exited".
std::string_view status_text(const SessionInfo& session);

}  // namespace tarvic::cli::sessions

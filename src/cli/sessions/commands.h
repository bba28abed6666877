// The bodies of `sessions list`, `sessions attach`, `sessions kill` and
// `sessions open-in-terminal`, and the opening of a session in a native terminal application.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "cli/route.h"
#include "commands/error.h"
#include "commands/output.h"
#include "daemon/client.h"
#include "launcher/registry.h"

namespace tarvic::cli::sessions {

// Lists every session: as JSON, as the table, or (interactive) through the picker, whose chosen
// action is then carried out.
RouteResult handle_list(commands::OutputFormat output, bool interactive);
Result<void, commands::CliError> handle_attach(const std::string& typed_id);
Result<void, commands::CliError> handle_kill(const std::string& typed_id);
Result<void, commands::CliError> handle_open_in_terminal(const std::string& typed_id,
                                                         const std::optional<std::string>& app);

// The launcher `--app` names, else the one of the terminal this runs in, else Terminal's.
Result<launcher::LauncherBox, commands::CliError> pick_launcher(
    const std::optional<std::string>& app,
    const platform::Environment& env = platform::process_environment());

// Brings an open tab of the session to the front, or opens a new one that attaches to it.
Result<void, commands::CliError> spawn_native_terminal_for_session(
    daemon::DaemonClient& client, const std::string& session_id,
    const std::optional<std::string>& app);

}  // namespace tarvic::cli::sessions

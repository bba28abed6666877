// The interactive session picker of `sessions list`: a session chosen from a filterable menu,
// then what to do with it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "cli/route.h"
#include "daemon/types.h"

namespace tarvic::cli::sessions {

enum class PickerAction { Attach, AttachInNewTab, Kill, OpenInApp };

// The menu's text of an action ("Attach in new tab").
std::string_view action_text(PickerAction action);

// The menu rows: running sessions first, then exited ones, each group in list order. `order`
// receives the index in `sessions` of each row.
std::vector<std::string> session_rows(const std::vector<daemon::types::SessionInfo>& sessions,
                                      std::vector<std::size_t>& order,
                                      const tarvic::Clock& clock = tarvic::system_clock());

// The actions a session offers: all four while it runs, only "Open in Tarvic" once it exited.
std::vector<PickerAction> actions_for(const daemon::types::SessionInfo& session);

// Asks for a session, then for an action; the chosen session's id with the action. Escape or
// Ctrl-C at either question, or a question that fails, is CliError::Cancelled; a terminal
// missing for the questions is a refusal that names --non-interactive.
Result<std::pair<std::string, PickerAction>, RouteError> interactive_session_picker(
    const std::vector<daemon::types::SessionInfo>& sessions);

}  // namespace tarvic::cli::sessions

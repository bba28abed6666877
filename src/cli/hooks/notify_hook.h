// `tarvic notify-hook`: the agent's hook adapter. It answers the agent at once and asks the
// daemon to raise a notification on the session the agent runs in.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::cli::hooks {

// The notification title a hook event deserves, if any, from the event's JSON text.
std::optional<std::string> notification_title(const std::string& input);

// Takes the event read from standard input, writes "{}" to `out`, and sends NotifySession to a
// running daemon (never starting one) for `session_id`; its own problems go to `err`. Fails only
// when the input is not UTF-8 text.
Result<void, commands::CliError> handle_notify_hook(const std::string& input, std::ostream& out,
                                                    std::ostream& err,
                                                    const std::optional<std::string>& session_id);

}  // namespace tarvic::cli::hooks

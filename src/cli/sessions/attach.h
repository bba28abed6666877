// Attaching the terminal to a session of the daemon: its output shown live, keystrokes sent to
// it, its size following the terminal's, until the session exits, the daemon's stream ends or
// the person presses Ctrl-\.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::cli::sessions {

// Keystrokes are read and sent in chunks of at most this many bytes.
inline constexpr std::size_t INPUT_CHUNK = 1024;

// Attaches to the session with the full id `session_id`. Fails only before streaming starts;
// every ending after that is a success, and the terminal's attributes are put back on all of
// them.
Result<void, commands::CliError> do_attach(const std::string& session_id);

// The title of the artifact `artifact_id` in the project of the current directory; none without
// an id or on any failure.
std::optional<std::string> lookup_artifact_title(const std::optional<std::string>& artifact_id);

// "Some(n)" or "None", as the exit code appears in the attach texts.
std::string exit_code_text(std::optional<std::int32_t> code);

}  // namespace tarvic::cli::sessions

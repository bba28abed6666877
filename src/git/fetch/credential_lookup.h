// The token a command offers for a fetch or push: asked of the per-user daemon, which applies
// GITHUB_TOKEN and the keychain; the command process reads neither itself.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::git::credential_lookup {

// A failed exchange with the daemon: the step and the daemon client's error text.
struct DaemonFailure {
    enum class Step { Connect, Request };
    Step step = Step::Connect;
    std::string message;
};

// Connects to the daemon (starting it when nothing answers) and asks for the host's token.
using DaemonCredentialSource =
    std::function<Result<std::optional<std::string>, DaemonFailure>(std::string_view host)>;

// The daemon client's text when there is no connection.
inline constexpr std::string_view NOT_CONNECTED = "not connected to daemon";

// The token for the repository's origin host: none without a GitHub origin (the daemon is not
// asked). A failure writes "Warning: could not connect to daemon: {}" or "Warning: failed to get
// credential for {} from daemon: {}" and a line feed to `warnings` and gives none. An empty
// source counts as a connection that failed with "not connected to daemon".
std::optional<std::string> get_credential(const std::filesystem::path& repo_path,
                                          const DaemonCredentialSource& daemon,
                                          std::ostream& warnings);

}  // namespace tarvic::git::credential_lookup

// The daemon's answers to the three credential requests of short-lived command processes: read,
// store and delete the token of a host. Each answer is either the value or the text of the
// daemon's Error response; the log lines go to the "tarvic_daemon::server" target and never carry
// a token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"

namespace tarvic::git::relay {

// GetGitCredential: GITHUB_TOKEN for the GitHub host when set, else the keychain's token, none
// when there is no item. A keychain failure logs WARN "Keychain read error for host {}: {}" and
// answers "Failed to read credential: {}".
Result<std::optional<std::string>, std::string> read_credential(
    std::string_view host, const platform::Environment& env = platform::process_environment());

// StoreGitCredential: logs INFO "Stored credential for host: {}"; a failure answers "Failed to
// store credential: {}".
Result<void, std::string> store_credential(std::string_view host, std::string_view token);

// DeleteGitCredential: logs INFO "Deleted credential for host: {}"; a failure answers "Failed to
// delete credential: {}".
Result<void, std::string> delete_credential(std::string_view host);

}  // namespace tarvic::git::relay

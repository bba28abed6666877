// `git auth login`, `status` and `logout`: sign in with a git provider's device flow, report and
// remove the stored credential. The daemon runs the flow and owns the keychain; these handlers
// only drive it, show the code and name the signed-in account.
#pragma once

#include <string>
#include <string_view>

#include "commands/error.h"

namespace tarvic::commands::git_auth {

// The GitHub host for "github" (exactly), any other provider name unchanged.
std::string provider_host(std::string_view provider);

// The shortest wait between two polls, whatever interval the provider asks for.
inline constexpr unsigned MIN_POLL_INTERVAL_SECS = 1;

// Starts the device flow, shows the code on standard error, opens the verification page, polls
// until the daemon reports an end, then names the account: "Authenticated as @{}" or
// "Authenticated with {}".
HandlerResult handle_login(const std::string& provider);

// "Authenticated as @{} ({})", "Credential stored for {} (but may be expired)", "Credential stored
// for {}" or "No credential stored for {}\nRun `tarvic git auth login` to authenticate.".
HandlerResult handle_status(const std::string& provider);

// "Signed out of {}".
HandlerResult handle_logout(const std::string& provider);

}  // namespace tarvic::commands::git_auth

// `git auth login`, `status` and `logout`: sign in with a git provider's device flow, report and
// remove the stored credential. The daemon runs the flow and owns the keychain; these handlers
// only drive it, show the code and name the signed-in account.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"

namespace tarvic::commands::git_auth {

struct AuthStarted {
    std::string user_code;
    std::string verification_uri;
    std::string device_code;
    std::uint64_t interval = 0;
    std::uint64_t expires_in = 0;
};

struct AuthPoll {
    // "pending", "complete", "expired", "error" or whatever else the daemon said.
    std::string status;
    std::optional<std::string> message;
};

// One connection to the per-user daemon, as these handlers use it; each failure is the daemon
// client's error text.
class AuthDaemon {
  public:
    virtual ~AuthDaemon() = default;
    virtual Result<AuthStarted, std::string> start_git_auth(const std::string& provider) = 0;
    virtual Result<AuthPoll, std::string> poll_git_auth(const std::string& provider,
                                                        const std::string& device_code) = 0;
    virtual Result<std::optional<std::string>, std::string> get_git_credential(
        const std::string& host) = 0;
    virtual Result<void, std::string> delete_git_credential(const std::string& host) = 0;
};

// Connects (starting the daemon when none answers); the front end supplies it.
using AuthDaemonConnector = std::function<Result<std::unique_ptr<AuthDaemon>, std::string>()>;

// The GitHub host for "github" (exactly), any other provider name unchanged.
std::string provider_host(std::string_view provider);

// The shortest wait between two polls, whatever interval the provider asks for.
inline constexpr unsigned MIN_POLL_INTERVAL_SECS = 1;

// Starts the device flow, shows the code on standard error, opens the verification page, polls
// until the daemon reports an end, then names the account: "Authenticated as @{}" or
// "Authenticated with {}".
HandlerResult handle_login(const std::string& provider, const AuthDaemonConnector& connect);

// "Authenticated as @{} ({})", "Credential stored for {} (but may be expired)", "Credential stored
// for {}" or "No credential stored for {}\nRun `tarvic git auth login` to authenticate.".
HandlerResult handle_status(const std::string& provider, const AuthDaemonConnector& connect);

// "Signed out of {}".
HandlerResult handle_logout(const std::string& provider, const AuthDaemonConnector& connect);

}  // namespace tarvic::commands::git_auth

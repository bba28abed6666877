// The sign-in commands over the daemon client.
#include "commands/git_auth.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands/stdio.h"
#include "git/fetch/auth.h"
#include "git/github/provider.h"
#include "platform/url_opener.h"

namespace tarvic::commands::git_auth {
namespace {

// Signs a user in to a git provider, reports the stored credential and removes it, all through a
// daemon connection that each handler opens for itself. Login starts a device flow, shows the
// code, polls until the status is no longer pending, then looks up the credential to name the
// account. Status and logout use the same host name as key, so the three agree on which credential
// they mean. Progress goes to standard error, apart from the answer the handler returns.
Result<std::unique_ptr<AuthDaemon>, CliError> connect_with(const AuthDaemonConnector& connect) {
    auto client = connect();
    if (!client.ok()) return err(CliError::parse("Failed to connect to daemon: " + client.error()));
    return std::move(client).value();
}

// Progress for the person; a closed standard error does not stop the sign-in.
void progress(std::string_view text) { (void)write_stderr(text); }

// Any failure gives no name rather than an error, so callers fall back to a text without the
// account.
std::optional<std::string> account_login(const std::string& token) {
    const auto github = git::provider::get_provider(git::provider::GitProviderName::GitHub);
    auto user = github->get_authenticated_user(token);
    if (!user.ok()) return std::nullopt;
    return user->login;
}

// Waits before the first poll too. One failed poll ends the sign-in, while an unknown status is
// returned for the caller to sort out.
Result<AuthPoll, CliError> poll_until_done(AuthDaemon& client, const std::string& provider,
                                           const AuthStarted& start) {
    // An interval of 0 becomes 1 second, so the loop never spins; an interval of 5 stays 5.
    const auto wait =
        std::chrono::seconds(std::max<std::uint64_t>(start.interval, MIN_POLL_INTERVAL_SECS));
    while (true) {
        std::this_thread::sleep_for(wait);
        auto polled = client.poll_git_auth(provider, start.device_code);
        if (!polled.ok()) {
            return err(CliError::parse("Failed to poll auth: " + polled.error()));
        }
        if (polled->status != "pending") return std::move(polled).value();
        progress(".");
    }
}

}  // namespace

std::string provider_host(std::string_view provider) {
    if (provider == "github") return std::string(git::auth::GITHUB_HOST);
    return std::string(provider);
}

HandlerResult handle_login(const std::string& provider, const AuthDaemonConnector& connect) {
    const std::unique_ptr<AuthDaemon> client = TRY(connect_with(connect));
    auto started = client->start_git_auth(provider);
    if (!started.ok()) return err(CliError::parse("Failed to start auth: " + started.error()));
    progress("\n  Go to " + started->verification_uri + " and enter code: " + started->user_code +
             "\n\n");
    // The address comes from outside: only a web address is handed to the desktop's opener, so
    // that it never starts the handler of another scheme.
    const std::string_view page = started->verification_uri;
    // An address with another scheme is not opened, but the user can still read it in the text
    // above.
    if (page.starts_with("https://") || page.starts_with("http://")) {
        (void)platform::open_url(page);
    }
    // No line break: the dots of the polls and the closing word continue this line.
    progress("  Waiting for authorization...");
    const AuthPoll done = TRY(poll_until_done(*client, provider, *started));
    if (done.status == "expired") {
        progress(" expired.\n");
        return err(CliError::parse("Device flow expired. Please try again."));
    }
    if (done.status == "error") {
        progress(" failed.\n");
        return err(CliError::parse("Auth failed: " + done.message.value_or("Unknown error")));
    }
    if (done.status != "complete") {
        progress(" unexpected status: " + done.status + "\n");
        return err(CliError::parse("Unexpected auth status: " + done.status));
    }
    progress(" done!\n\n");
    const std::string host = provider_host(provider);
    // The sign-in is already complete here, so a failed or empty lookup costs only the account
    // name and not the success.
    auto token = client->get_git_credential(host);
    if (token.ok() && token->has_value()) {
        if (auto login = account_login(**token)) return "Authenticated as @" + *login;
    }
    return "Authenticated with " + host;
}

HandlerResult handle_status(const std::string& provider, const AuthDaemonConnector& connect) {
    const std::string host = provider_host(provider);
    const std::unique_ptr<AuthDaemon> client = TRY(connect_with(connect));
    auto token = client->get_git_credential(host);
    // A lookup that fails is an error, whereas a credential that is simply absent is a normal
    // answer.
    if (!token.ok()) return err(CliError::parse("Failed to check credential: " + token.error()));
    if (!token->has_value()) {
        return "No credential stored for " + host +
               "\nRun `tarvic git auth login` to authenticate.";
    }
    // The account lookup speaks to GitHub alone, so a token for another provider must not be
    // passed to it.
    if (provider != "github") return "Credential stored for " + host;
    if (auto login = account_login(**token))
        return "Authenticated as @" + *login + " (" + host + ")";
    return "Credential stored for " + host + " (but may be expired)";
}

// Removes the credential the daemon stores for the host; no request to the provider is made here.
HandlerResult handle_logout(const std::string& provider, const AuthDaemonConnector& connect) {
    const std::string host = provider_host(provider);
    const std::unique_ptr<AuthDaemon> client = TRY(connect_with(connect));
    auto deleted = client->delete_git_credential(host);
    if (!deleted.ok())
        return err(CliError::parse("Failed to delete credential: " + deleted.error()));
    return "Signed out of " + host;
}

}  // namespace tarvic::commands::git_auth

// StartGitAuth and PollGitAuth on the git provider, with the keychain read-back after a
// completed sign-in. No line written here carries a token.
#include "daemon/git_auth_handlers.h"

#include "base/log.h"
#include "git/fetch/auth.h"
#include "git/github/provider.h"

namespace tarvic::daemon {
namespace {

namespace req = protocol::request;
namespace resp = protocol::response;
using git::provider::DeviceFlowStatus;

// Answers the two sign-in requests by turning what a provider's device flow reports into a Reply.
// Both entry functions resolve the provider name first, and a name that does not resolve or a flow
// that does not start becomes an Error reply. Once a poll has run, its outcome is a GitAuthPoll
// whose status is pending, expired, error or complete. The client hears complete only after the
// credential has been read back.
constexpr std::string_view TARGET = "tarvic_daemon::server";
// Starts with a space because it is appended straight after the full stop of another message.
constexpr std::string_view STALE_ENTRY =
    " You may have a stale keychain entry \u2014 try deleting 'com.tarvic.app' entries in Keychain "
    "Access and signing in again.";

Reply poll_answer(std::string status, std::optional<std::string> message = std::nullopt) {
    return Reply::answer_with(resp::GitAuthPoll{std::move(status), std::move(message)});
}

// Stores nothing itself: it looks the credential up and answers complete only when one is there,
// so a sign-in that left nothing readable is reported as an error.
Reply completed(std::string_view provider) {
    auto stored = git::auth::get_credential(git::auth::GITHUB_HOST);
    if (!stored.ok()) {
        log::warn(TARGET, "Auth complete for {} but keychain read failed: {}", provider,
                  stored.error());
        return poll_answer("error",
                           "Authentication succeeded but the credential could not be read "
                           "back: " +
                               stored.error() + "." + std::string(STALE_ENTRY));
    }
    // The lookup has two layers: the result says whether the keychain could be read, the optional
    // whether it held an entry. Here the read worked and found nothing.
    if (!stored->has_value()) {
        log::warn(TARGET, "Auth complete for {} but credential not found in keychain after store",
                  provider);
        return poll_answer("error",
                           "Authentication succeeded but the credential could not be "
                           "saved." +
                               std::string(STALE_ENTRY));
    }
    log::info(TARGET, "Auth complete for {}, credential verified", provider);
    return poll_answer("complete");
}

}  // namespace

Reply start_git_auth_flow(std::string_view provider) {
    auto name = git::provider::provider_name_from_str(provider);
    if (!name.ok()) return Reply::error(std::move(name).error());
    const auto git_provider = git::provider::get_provider(*name);
    // Asked before start_device_flow, so an unsupported provider gets its own message and no flow
    // is begun.
    if (!git_provider->supports_device_flow()) {
        return Reply::error(std::string(provider) + " does not support OAuth device flow");
    }
    auto started = git_provider->start_device_flow();
    if (!started.ok()) return Reply::error(std::move(started).error());
    return Reply::answer_with(resp::GitAuthStarted{started->user_code, started->verification_uri,
                                                   started->device_code, started->interval,
                                                   started->expires_in});
}

Reply poll_git_auth_flow(std::string_view provider, const std::string& device_code) {
    auto name = git::provider::provider_name_from_str(provider);
    if (!name.ok()) return Reply::error(std::move(name).error());
    const DeviceFlowStatus status =
        git::provider::get_provider(*name)->poll_device_flow(device_code);
    switch (status.kind) {
        case DeviceFlowStatus::Kind::Pending:
            return poll_answer("pending");
        case DeviceFlowStatus::Kind::Expired:
            return poll_answer("expired");
        case DeviceFlowStatus::Kind::Failed:
            // A failed flow is a poll status carrying the provider's message; an Error reply here
            // means that the provider name did not resolve.
            return poll_answer("error", status.message);
        case DeviceFlowStatus::Kind::Complete:
            break;
    }
    return completed(provider);
}

void add_git_auth_handlers(RequestHandlers& handlers) {
    handlers.on<req::StartGitAuth>([](const req::StartGitAuth& request, DaemonState&) {
        return start_git_auth_flow(request.provider);
    });
    handlers.on<req::PollGitAuth>([](const req::PollGitAuth& request, DaemonState&) {
        return poll_git_auth_flow(request.provider, request.device_code);
    });
}

}  // namespace tarvic::daemon

// The credential requests on top of the git layer's relay, and the client's question for a token.
#include "daemon/credentials.h"

#include "daemon/client.h"
#include "git/fetch/credential_relay.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;

// Maps a relay result to the reply sent to the client, passing the error text on unchanged. An
// Answer of void has no value to move, so if constexpr has to discard the GitCredential branch for
// it; a plain if would not compile.
template <class Answer>
Reply reply_with(Result<Answer, std::string> result) {
    if (!result.ok()) return Reply::error(std::move(result).error());
    if constexpr (std::is_void_v<Answer>) {
        return Reply::answer_with(resp::Ok{});
    } else {
        return Reply::answer_with(resp::GitCredential{std::move(result).value()});
    }
}

}  // namespace

// The handlers leave DaemonState unused: a request's own fields are all that the relay calls get.
void add_credential_handlers(RequestHandlers& handlers) {
    handlers.on<req::GetGitCredential>([](const req::GetGitCredential& request, DaemonState&) {
        return reply_with(git::relay::read_credential(request.host));
    });
    handlers.on<req::StoreGitCredential>([](const req::StoreGitCredential& request, DaemonState&) {
        return reply_with(git::relay::store_credential(request.host, request.token));
    });
    handlers.on<req::DeleteGitCredential>(
        [](const req::DeleteGitCredential& request, DaemonState&) {
            return reply_with(git::relay::delete_credential(request.host));
        });
}

git::credential_lookup::DaemonCredentialSource daemon_credential_source() {
    using git::credential_lookup::DaemonFailure;
    // The result has two levels: an error says which step failed, while a success may still hold
    // nullopt for a host without a token. Callers have to test both.
    return [](std::string_view host) -> Result<std::optional<std::string>, DaemonFailure> {
        auto client = DaemonClient::connect();
        if (!client.ok()) {
            return err(DaemonFailure{DaemonFailure::Step::Connect, client.error().message()});
        }
        // The host is copied because a string_view does not convert to std::string implicitly.
        auto token = client->get_git_credential(std::string(host));
        if (!token.ok()) {
            return err(DaemonFailure{DaemonFailure::Step::Request, token.error().message()});
        }
        return std::move(token).value();
    };
}

}  // namespace tarvic::daemon

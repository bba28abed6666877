// The client's typed requests: each sends one request through request() and takes the one kind
// of answer it expects.
#include "daemon/client.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;

// The answer as an A; an Error answer as ClientError::Daemon, any other kind as
// UnexpectedResponse.
template <class A>
ClientResult<A> answer_as(ClientResult<protocol::Response> answer) {
    // Failures of the exchange pass through unchanged, so the caller still sees the kind that
    // request() ended with.
    if (!answer.ok()) return err(std::move(answer).error());
    // The wanted type is tested before Error. With A = resp::Pong, a Pong is returned,
    // Error{"busy"} becomes a Daemon error with that text, and a resp::Ok becomes
    // UnexpectedResponse.
    if (auto* wanted = std::get_if<A>(&*answer)) return std::move(*wanted);
    if (auto* error = std::get_if<resp::Error>(&*answer)) {
        return err(ClientError::daemon(std::move(error->message)));
    }
    return err(ClientError::unexpected_response());
}

// Drops the empty resp::Ok of a plain acknowledgement. The Ok{} returned here is the success value
// of Result, not the protocol's answer of the same name.
ClientResult<void> done(ClientResult<resp::Ok> answer) {
    if (!answer.ok()) return err(std::move(answer).error());
    return Ok{};
}

}  // namespace

ClientResult<void> DaemonClient::ping() {
    // Ping is acknowledged by a Pong, so it cannot go through done(), which takes a resp::Ok.
    TRY(answer_as<resp::Pong>(request(req::Ping{})));
    return Ok{};
}

ClientResult<protocol::DaemonStatus> DaemonClient::status() {
    // TRY returns from status() on a failure, so the conversion only ever sees a real Status
    // answer.
    return protocol::to_daemon_status(TRY(answer_as<resp::Status>(request(req::Status{}))));
}

ClientResult<void> DaemonClient::shutdown() {
    // Success means that the daemon acknowledged the request, not that its process has already
    // ended.
    return done(answer_as<resp::Ok>(request(req::Shutdown{})));
}

ClientResult<types::SessionInfo> DaemonClient::create_session(
    const types::CreateSessionOptions& options) {
    return TRY(answer_as<resp::SessionCreated>(request(req::CreateSession{options}))).info;
}

ClientResult<std::vector<types::SessionInfo>> DaemonClient::list_sessions(
    std::optional<std::string> project_path) {
    // An absent path is passed on as absent; choosing the sessions is left to the daemon.
    return TRY(answer_as<resp::Sessions>(request(req::ListSessions{std::move(project_path)})))
        .sessions;
}

ClientResult<std::optional<types::SessionInfo>> DaemonClient::get_session_info(
    std::string session_id) {
    // An unknown session is a successful answer with an empty `info`, so callers must check the
    // result and then the optional.
    return TRY(answer_as<resp::SessionInfo>(request(req::GetSessionInfo{std::move(session_id)})))
        .info;
}

ClientResult<void> DaemonClient::write_session(std::string session_id,
                                               std::vector<std::uint8_t> data) {
    // If the connection breaks after the frame was sent, request() reports the failure without a
    // retry, and the caller cannot tell whether the bytes reached the session.
    return done(
        answer_as<resp::Ok>(request(req::WriteSession{std::move(session_id), std::move(data)})));
}

ClientResult<void> DaemonClient::send_input(std::string session_id, term::InputEvent event) {
    // Follows the same rule as write_session(): never repeated once sent in full.
    return done(
        answer_as<resp::Ok>(request(req::SendInput{std::move(session_id), std::move(event)})));
}

ClientResult<void> DaemonClient::resize_session(std::string session_id, std::uint16_t cols,
                                                std::uint16_t rows) {
    // The fields are filled by position and both sizes have the same type, so swapping columns and
    // rows would still compile.
    return done(
        answer_as<resp::Ok>(request(req::ResizeSession{std::move(session_id), cols, rows})));
}

ClientResult<void> DaemonClient::kill_session(std::string session_id, bool remove) {
    return done(answer_as<resp::Ok>(request(req::KillSession{std::move(session_id), remove})));
}

ClientResult<void> DaemonClient::rename_session(std::string session_id, std::string label) {
    return done(
        answer_as<resp::Ok>(request(req::RenameSession{std::move(session_id), std::move(label)})));
}

ClientResult<void> DaemonClient::notify_session(std::string session_id,
                                                std::optional<std::string> title,
                                                std::string body) {
    // The request takes the body before the title, the reverse of this method's parameters.
    return done(answer_as<resp::Ok>(
        request(req::NotifySession{std::move(session_id), std::move(body), std::move(title)})));
}

ClientResult<resp::ScrollbackRange> DaemonClient::get_scrollback_range(std::string session_id,
                                                                       std::uint64_t start,
                                                                       std::uint32_t count) {
    // Returned whole, unlike the requests that unwrap a single field of their answer.
    return answer_as<resp::ScrollbackRange>(
        request(req::GetScrollbackRange{std::move(session_id), start, count}));
}

ClientResult<std::optional<std::string>> DaemonClient::get_git_credential(std::string host) {
    // An empty token is a success too: it is the daemon's answer, not an error.
    return TRY(answer_as<resp::GitCredential>(request(req::GetGitCredential{std::move(host)})))
        .token;
}

ClientResult<void> DaemonClient::store_git_credential(std::string host, std::string token) {
    // Host and token are both strings filled by position, so the compiler would not notice an
    // exchange of the two.
    return done(
        answer_as<resp::Ok>(request(req::StoreGitCredential{std::move(host), std::move(token)})));
}

ClientResult<void> DaemonClient::delete_git_credential(std::string host) {
    return done(answer_as<resp::Ok>(request(req::DeleteGitCredential{std::move(host)})));
}

ClientResult<GitAuthStartResult> DaemonClient::start_git_auth(std::string provider) {
    return answer_as<resp::GitAuthStarted>(request(req::StartGitAuth{std::move(provider)}));
}

ClientResult<GitAuthPollResult> DaemonClient::poll_git_auth(std::string provider,
                                                            std::string device_code) {
    // The outcome of the sign-in is inside the answer: a poll answered with status "error" and
    // message "denied" is still a successful result, and callers must look at `status`.
    return answer_as<resp::GitAuthPoll>(
        request(req::PollGitAuth{std::move(provider), std::move(device_code)}));
}

ClientResult<void> DaemonClient::publish_change(ChangeNotification change) {
    // Waits for the acknowledgement like the other requests, so publishing blocks until the daemon
    // has answered.
    return done(answer_as<resp::Ok>(request(req::PublishChange{std::move(change)})));
}

}  // namespace tarvic::daemon

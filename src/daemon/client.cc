// The client's connection: the start-up sequence that finds, replaces or starts the daemon, the
// request exchange with its single retry, and the two event streams.
#include "daemon/client.h"

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "daemon/paths.h"
#include "daemon/pid.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;
using Clock = std::chrono::steady_clock;

// The log target passed with the retry warning; the client test matches it as part of the whole
// logged line.
constexpr std::string_view TARGET = "tarvic_daemon::client";

// One start-up sequence at a time in this process; a task that waited finds the daemon the
// previous one started.
std::mutex& ensure_running_lock() {
    // A function-local static is constructed on first use, and the language makes that
    // thread-safe, so two threads racing into their first connect() still share one mutex.
    static std::mutex lock;
    return lock;
}

// Waits for a daemon that was just started to accept a connection.
Result<void, spawn::SpawnError> wait_for_daemon() {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = Clock::now() + std::chrono::seconds(spawn::START_TIMEOUT_SECS);
    while (Clock::now() < deadline) {
        // The connection made here is only a test and is dropped at once; connect() opens the one
        // it hands out.
        if (transport::connect().ok()) return Ok{};
        std::this_thread::sleep_for(std::chrono::milliseconds(DaemonClient::START_POLL_MS));
    }
    return err(spawn::SpawnError{spawn::SpawnError::Kind::StartTimeout, {}});
}

// Start covers three cases: nobody answered, the answer was not a Status, or a daemon of another
// version was just asked to leave.
enum class Probe { Compatible, Start };

// Asks whoever answers on the socket for its status, once and without a retry; a daemon of
// another protocol version is asked to shut down.
Probe probe_daemon() {
    // Uses connect_to_endpoint() because connect() would come back through ensure_running() and
    // try to take the mutex this thread already holds.
    auto probe = DaemonClient::connect_to_endpoint();
    if (!probe.ok()) {
        // Clears a pid file left by a daemon that is gone.
        (void)pid::check_running(paths::pid_path());
        return Probe::Start;
    }
    // request_inner() rather than request(): a retry would call connect() and block on the
    // start-up lock held by ensure_running().
    auto answer = probe->request_inner(req::Status{});
    const auto* status = answer.ok() ? std::get_if<resp::Status>(&*answer) : nullptr;
    // A failed exchange and an answer of another kind end up here alike. No Shutdown is sent,
    // since the version of whoever answered is not known.
    if (status == nullptr) return Probe::Start;
    if (status->protocol_version == protocol::PROTOCOL_VERSION) return Probe::Compatible;
    (void)probe->request_inner(req::Shutdown{});
    // The result of the Shutdown is ignored, so this pause runs whether or not it was
    // acknowledged, before ensure_running() launches the replacement.
    std::this_thread::sleep_for(std::chrono::milliseconds(DaemonClient::REPLACE_PAUSE_MS));
    return Probe::Start;
}

// The lock is held from the probe until the new daemon accepts connections. Releasing it earlier
// would let a second thread probe a daemon that is not listening yet and start another one.
Result<void, spawn::SpawnError> ensure_running() {
    std::lock_guard lock(ensure_running_lock());
    if (probe_daemon() == Probe::Compatible) return Ok{};
    const auto binary = TRY(spawn::find_tarvic_binary());
    TRY(spawn::spawn_daemon(binary));
    return wait_for_daemon();
}

// A request that must not reach the daemon twice once it has been sent in full: its effect
// (bytes typed into a session) is not idempotent.
bool is_unrepeatable(const protocol::Request& request) {
    // Only these two are held back. A Ping whose answer was lost is sent again by request(), and
    // so is a WriteSession whose frame did not go out in full.
    return std::holds_alternative<req::WriteSession>(request) ||
           std::holds_alternative<req::SendInput>(request);
}

// Does not check the descriptor itself: each caller first gets through write_request() on the same
// link, which does.
ClientResult<protocol::Response> read_answer(Link& link) {
    auto read = link.reader.read_message<protocol::Response>(link.fd.get());
    if (!read.ok()) return err(ClientError::from(std::move(read).error()));
    return std::move(*read);
}

ClientResult<void> write_request(const Link& link, const protocol::Request& request) {
    // NotConnected counts as a connection failure, so request() reacts by reconnecting; as nothing
    // was written, even a WriteSession may then be sent on the new connection.
    if (!link.fd.valid()) return err(ClientError::not_connected());
    auto sent = protocol::write_message(link.fd.get(), request);
    if (!sent.ok()) return err(ClientError::from(std::move(sent).error()));
    return Ok{};
}

// The next answer of a stream; none when the daemon closed the connection (which is then
// dropped).
ClientResult<std::optional<protocol::Response>> read_streamed(Link& link) {
    // Once the link has been dropped, each further call ends here and reports the end of the
    // stream again instead of reading.
    if (!link.fd.valid()) return std::optional<protocol::Response>();
    auto read = link.reader.read_message<protocol::Response>(link.fd.get());
    if (read.ok()) return std::optional<protocol::Response>(std::move(*read));
    // Only an orderly close is the end of a stream; other read failures reach the caller as errors
    // and leave the link in place.
    if (read.error().kind != protocol::ProtocolError::Kind::ConnectionClosed) {
        return err(ClientError::from(std::move(read).error()));
    }
    link.fd.reset();
    return std::optional<protocol::Response>();
}

}  // namespace

// --- ClientError ---

ClientError ClientError::from(protocol::ProtocolError error) {
    // Each factory pairs a kind with the matching alternative of the cause. message() depends on
    // that pairing, because std::get throws when the variant holds something else.
    return ClientError{Kind::Protocol, std::move(error)};
}

ClientError ClientError::from(sys::IoError error) {
    return ClientError{Kind::Io, std::move(error)};
}

ClientError ClientError::from(spawn::SpawnError error) {
    return ClientError{Kind::Spawn, std::move(error)};
}

ClientError ClientError::daemon(std::string message) {
    return ClientError{Kind::Daemon, std::move(message)};
}

ClientError ClientError::unexpected_response() { return ClientError{Kind::UnexpectedResponse, {}}; }

ClientError ClientError::not_connected() { return ClientError{Kind::NotConnected, {}}; }

std::string ClientError::message() const {
    switch (kind) {
        case Kind::Protocol:
            return "protocol error: " + std::get<protocol::ProtocolError>(cause).message();
        case Kind::Io:
            return "I/O error: " + std::get<sys::IoError>(cause).text;
        case Kind::Spawn:
            return "spawn error: " + std::get<spawn::SpawnError>(cause).message();
        case Kind::Daemon:
            return "daemon returned error: " + std::get<std::string>(cause);
        case Kind::UnexpectedResponse:
            return "unexpected response from daemon";
        case Kind::NotConnected:
            break;
    }
    return "not connected to daemon";
}

// Decides whether request() may retry. A lost connection may work on a second try, whereas
// malformed JSON or an oversized frame arrived over a working one and gives false, as do Daemon,
// Spawn and UnexpectedResponse.
bool ClientError::is_connection_failure() const {
    using PK = protocol::ProtocolError::Kind;
    if (kind == Kind::Io || kind == Kind::NotConnected) return true;
    const auto* error = std::get_if<protocol::ProtocolError>(&cause);
    return error != nullptr && (error->kind == PK::Io || error->kind == PK::ConnectionClosed);
}

// --- DaemonClient ---

ClientResult<DaemonClient> DaemonClient::connect() {
    if (auto running = ensure_running(); !running.ok()) {
        return err(ClientError::from(std::move(running).error()));
    }
    // A second connection, since the one used by the probe was closed when probe_daemon()
    // returned.
    return connect_to_endpoint();
}

ClientResult<DaemonClient> DaemonClient::connect_to_endpoint(const transport::Endpoint& endpoint) {
    auto fd = transport::connect_at(endpoint.path);
    if (!fd.ok()) return err(ClientError::from(std::move(fd).error()));
    return DaemonClient(Link{std::move(*fd), {}});
}

ClientResult<protocol::Response> DaemonClient::exchange(const protocol::Request& request,
                                                        bool& written) {
    written = false;
    // TRY leaves the function on a failed write, so `written` is still false and tells the caller
    // that the frame did not go out in full.
    TRY(write_request(m_link, request));
    written = true;
    return read_answer(m_link);
}

ClientResult<protocol::Response> DaemonClient::request_inner(const protocol::Request& request) {
    bool written = false;
    return exchange(request, written);
}

ClientResult<protocol::Response> DaemonClient::request(const protocol::Request& request) {
    bool written = false;
    auto first = exchange(request, written);
    // An Error answer from the daemon is a successful exchange at this level and is returned as it
    // is.
    if (first.ok() || !first.error().is_connection_failure()) return first;
    if (written && is_unrepeatable(request)) return first;
    log::warn(TARGET, "Daemon connection failed ({}); reconnecting and retrying once",
              first.error().message());
    // Runs the whole start-up sequence again, so the retry may reach a newly started daemon. If
    // that fails, the caller gets this failure and not the first one.
    auto fresh = connect();
    if (!fresh.ok()) return err(std::move(fresh).error());
    // Replaces socket and reader together, so bytes read ahead on the broken connection cannot be
    // taken for answers on the new one.
    m_link = std::move(fresh->m_link);
    // request_inner() makes this the last attempt; request() here could loop for as long as
    // connections keep failing.
    return request_inner(request);
}

// --- Streams ---

ClientResult<SessionEventStream> DaemonClient::subscribe_session(std::string session_id) && {
    // Taking the link into a local ties it to this call: an early return closes it, and success
    // moves it into the stream.
    Link link = std::move(m_link);
    TRY(write_request(link, req::SubscribeSession{std::move(session_id), "cli"}));
    // The reader may already hold events that arrived right behind the SubscribeOk, which is why
    // the link moves into the stream with its reader.
    const protocol::Response answer = TRY(read_answer(link));
    if (std::holds_alternative<resp::SubscribeOk>(answer))
        return SessionEventStream(std::move(link));
    if (auto* error = std::get_if<resp::Error>(&answer))
        return err(ClientError::daemon(error->message));
    return err(ClientError::unexpected_response());
}

ClientResult<std::optional<types::SessionEvent>> SessionEventStream::next() {
    using Event = std::optional<types::SessionEvent>;
    // Repeats for heartbeats only; every other outcome returns.
    for (;;) {
        auto answer = TRY(read_streamed(m_link));
        if (!answer) return Event();
        if (std::holds_alternative<resp::Heartbeat>(*answer)) continue;
        if (auto* event = std::get_if<resp::SessionEvent>(&*answer))
            return Event(std::move(event->event));
        if (auto* goodbye = std::get_if<resp::Goodbye>(&*answer)) {
            // A separate flag, so that a Goodbye with an empty reason still differs from a
            // connection that closed without one.
            m_said_goodbye = true;
            m_goodbye = std::move(goodbye->reason);
            // Makes later calls report the end without reading again.
            m_link.fd.reset();
            return Event();
        }
        if (auto* error = std::get_if<resp::Error>(&*answer))
            return err(ClientError::daemon(error->message));
        return err(ClientError::unexpected_response());
    }
}

// Shutting down both directions wakes a blocked read but does not close the descriptor, which
// stays with the link.
void SessionEventStream::interrupt() const { ::shutdown(m_socket, SHUT_RDWR); }

ClientResult<ChangeStream> DaemonClient::subscribe_changes(
    std::optional<std::string> project_id) && {
    Link link = std::move(m_link);
    // A refusal is therefore not seen here: an Error answer comes out of the first
    // ChangeStream::next().
    TRY(write_request(link, req::SubscribeChanges{std::move(project_id)}));
    // The stream opens without an answer of its own.
    return ChangeStream(std::move(link));
}

ClientResult<ChangeStream::Event> ChangeStream::next() {
    Event event;
    for (;;) {
        auto answer = TRY(read_streamed(m_link));
        // The event still has its default kind, Closed, which is how a connection closed without a
        // Goodbye is reported.
        if (!answer) return event;
        if (auto* change = std::get_if<resp::ChangeEvent>(&*answer)) {
            event.kind = Event::Kind::Change;
            event.change = std::move(change->event);
        } else if (std::holds_alternative<resp::Heartbeat>(*answer)) {
            // Unlike the session stream, heartbeats are handed out, so the caller regains control
            // even while nothing changes.
            event.kind = Event::Kind::Heartbeat;
        } else if (auto* goodbye = std::get_if<resp::Goodbye>(&*answer)) {
            event.kind = Event::Kind::Goodbye;
            event.reason = std::move(goodbye->reason);
        } else if (auto* error = std::get_if<resp::Error>(&*answer)) {
            return err(ClientError::daemon(error->message));
        } else if (std::holds_alternative<resp::SubscribeOk>(*answer)) {
            continue;  // an answer that opens the stream carries nothing
        } else {
            return err(ClientError::unexpected_response());
        }
        return event;
    }
}

ClientResult<DaemonClient> ChangeStream::unsubscribe() && {
    DaemonClient client(std::move(m_link));
    // On a stream whose connection was already dropped this gives NotConnected, and no client is
    // returned.
    TRY(write_request(client.m_link, req::UnsubscribeChanges{}));
    // The unsubscribe is not answered: a Ping's Pong marks where the stream's answers end.
    TRY(write_request(client.m_link, req::Ping{}));
    for (;;) {
        const protocol::Response answer = TRY(read_answer(client.m_link));
        if (std::holds_alternative<resp::Pong>(answer)) return client;
        // Changes and heartbeats sent before the Pong are discarded. Anything else, a Goodbye
        // included, is an error and closes the connection, since its position in the answers is no
        // longer known.
        if (!std::holds_alternative<resp::ChangeEvent>(answer) &&
            !std::holds_alternative<resp::Heartbeat>(answer)) {
            return err(ClientError::unexpected_response());
        }
    }
}

}  // namespace tarvic::daemon

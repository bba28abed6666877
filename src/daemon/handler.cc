// The request loop of a connection and the daemon's own request handlers.
#include "daemon/handler.h"

#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <vector>

#include "base/log.h"
#include "daemon/credentials.h"
#include "daemon/git_auth_handlers.h"
#include "platform/fd.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;

// Runs a connection from its first request to its end. handle_client counts the client and enters
// serve_requests, which waits for a request, reads it, and dispatches it by its variant index to a
// handler. The handler's Reply then tells the loop what to write, whether to hand the connection
// to a stream, and whether to stop the daemon. Answers gather as frames in the connection's held
// buffer, and flush sends them.
constexpr std::string_view TARGET = "tarvic_daemon::server";
constexpr const char* DAEMON_VERSION = "0.1.0";

// Uptime comes from the steady clock, so setting the system time does not change it, and it is cut
// to whole seconds: 59.9 s reports 59. The client count includes the asker, which handle_client
// counted before serving.
Reply status(DaemonState& state) {
    const auto uptime = std::chrono::steady_clock::now() - state.started;
    return Reply::answer_with(
        resp::Status{static_cast<std::uint64_t>(
                         std::chrono::duration_cast<std::chrono::seconds>(uptime).count()),
                     state.client_count.load(std::memory_order_acquire), DAEMON_VERSION,
                     protocol::PROTOCOL_VERSION, state.generation});
}

// The reason is sent at once, but state.shutdown fires only after serve_requests has tried to
// write this Ok.
Reply shutdown(DaemonState& state) {
    log::info(TARGET, "Shutdown requested by client");
    state.shutdown_tx.send(REASON_CLIENT);
    Reply reply = Reply::answer_with(resp::Ok{});
    reply.stop_daemon = true;
    return reply;
}

Reply publish_change(const req::PublishChange& request, DaemonState& state) {
    const std::string tag = change_tag(request.event);
    log::debug(TARGET, "[evt server] PublishChange RECV tag={} project_id={}", tag,
               request.event.project_id);
    // The number delivered is only logged: the publisher gets Ok even when it is zero.
    const std::size_t delivered = state.broker->publish(request.event);
    log::debug(TARGET, "[evt server] PublishChange ACK tag={} delivered={}", tag, delivered);
    return Reply::answer_with(resp::Ok{});
}

// Leaves the answer empty, so the loop only flushes held answers before it runs the stream. The
// project id is copied into the closure, which therefore does not depend on the request's
// lifetime.
Reply subscribe_changes(const req::SubscribeChanges& request) {
    Reply reply;
    reply.stream = [project_id = request.project_id](Connection& connection) {
        return run_change_stream(connection, project_id);
    };
    return reply;
}

// Waits for the client's next request in poll rather than in read: a read blocked on the socket
// is woken, for nothing, each time the client takes an answer and room comes free, which is every
// keystroke of an attach.
void await_request(const Connection& connection) {
    // A buffered request has already left the socket, so polling for it could block without end.
    if (connection.has_buffered_request()) return;
    pollfd one{connection.fd(), POLLIN, 0};
    while (::poll(&one, 1, -1) < 0 && errno == EINTR) {
    }
}

// Reads requests and answers them until the connection ends; false when the task must end
// without the disconnect steps (after Shutdown).
bool serve_requests(Connection& connection) {
    DaemonState& state = connection.state();
    for (;;) {
        // A failed wait leaves the read to report it.
        await_request(connection);
        auto request = connection.read_request();
        if (!request.ok()) {
            // What was asked before the connection ended still gets its answers.
            (void)connection.flush();
            if (request.error().kind == protocol::ProtocolError::Kind::ConnectionClosed) {
                log::info(TARGET, "Client disconnected");
            } else {
                log::warn(TARGET, "Error reading from client: {}", request.error().message());
            }
            // True also after a read error, so that handle_client still takes this client off the
            // count.
            return true;
        }
        Reply reply = state.handlers->dispatch(*request, state);
        // The answers to requests sent in one go leave in one go; a stream or a stop sends what
        // is held first.
        const bool hold = !reply.stream && !reply.stop_daemon && connection.has_buffered_request();
        // With three pings buffered together, the first two answers are held and the third is
        // written, which sends all three. An answer is held only while another request is
        // buffered, so the loop never sleeps in poll with answers unsent.
        auto written =
            reply.answer ? (hold ? connection.hold(*reply.answer) : connection.write(*reply.answer))
                         : connection.flush();
        // Tested before the write result, so a client that has gone before its Ok arrives still
        // stops the daemon.
        if (reply.stop_daemon) {
            state.shutdown.fire();
            return false;
        }
        if (!written.ok()) {
            log::warn(TARGET, "Error writing to client: {}", written.error().message());
            return true;
        }
        // BackToRequests resumes the loop on the same connection.
        if (reply.stream && reply.stream(connection) == StreamEnd::EndConnection) return true;
    }
}

}  // namespace

protocol::ProtocolResult<void> Connection::write(const protocol::Response& response) {
    TRY(hold(response));
    return flush();
}

protocol::ProtocolResult<void> Connection::hold(const protocol::Response& response) {
    return protocol::append_frame(m_held, protocol::serialize(response));
}

protocol::ProtocolResult<void> Connection::flush() {
    if (m_held.empty()) return Ok{};
    auto written = protocol::write_frames(fd(), m_held);
    // Cleared after a failed write too: part of the bytes may have gone out, and a later flush
    // must not send them again.
    m_held.clear();
    return written;
}

StreamStep take_goodbye(Connection& connection, Broadcast<std::string>::Receiver& goodbye,
                        const std::function<void()>& before) {
    std::vector<std::string> reasons;
    // Takes at most one reason. A channel that is closed but still holds a reason yields taken 1,
    // so the Goodbye is still written; only closed and empty ends silently.
    const auto drained = goodbye.drain(reasons, 1);
    if (drained.lagged > 0 || (drained.taken == 0 && drained.closed)) return StreamStep::End;
    if (drained.taken == 0) return StreamStep::Continue;
    if (before) before();
    (void)connection.write(protocol::response::Goodbye{reasons.front()});
    return StreamStep::End;
}

// Fills every slot, since calling an empty std::function would throw. REQUEST_NAMES must follow
// the order of the Request variant's alternatives, because both are indexed by kind.
RequestHandlers::RequestHandlers() {
    for (std::size_t kind = 0; kind < m_handlers.size(); ++kind) {
        m_handlers[kind] = [name = protocol::REQUEST_NAMES[kind]](const protocol::Request&,
                                                                  DaemonState&) {
            return Reply::error(fmt::format("{} is not available yet", name));
        };
    }
}

// Replaces the earlier handler, so the last registration of a kind wins; a kind out of range
// throws.
void RequestHandlers::set(std::size_t kind, Handler handler) {
    m_handlers.at(kind) = std::move(handler);
}

Reply RequestHandlers::dispatch(const protocol::Request& request, DaemonState& state) const {
    // This index and the one request_index finds for on are the same variant position, so the
    // std::get in the wrapper matches the request's type.
    return m_handlers[request.index()](request, state);
}

RequestHandlers base_handlers() {
    RequestHandlers handlers;
    handlers.on<req::Ping>(
        [](const req::Ping&, DaemonState&) { return Reply::answer_with(resp::Pong{}); });
    handlers.on<req::Status>([](const req::Status&, DaemonState& state) { return status(state); });
    handlers.on<req::Shutdown>(
        [](const req::Shutdown&, DaemonState& state) { return shutdown(state); });
    handlers.on<req::PublishChange>(publish_change);
    handlers.on<req::SubscribeChanges>([](const req::SubscribeChanges& request, DaemonState&) {
        return subscribe_changes(request);
    });
    // Outside a stream there is nothing to end.
    handlers.on<req::UnsubscribeChanges>([](const req::UnsubscribeChanges&, DaemonState&) {
        return Reply::answer_with(resp::Ok{});
    });
    handlers.on<req::UnsubscribeSession>([](const req::UnsubscribeSession&, DaemonState&) {
        return Reply::answer_with(resp::Ok{});
    });
    add_credential_handlers(handlers);
    add_git_auth_handlers(handlers);
    add_session_handlers(handlers);
    return handlers;
}

void handle_client(platform::Fd fd, std::shared_ptr<DaemonState> state) {
    Connection connection(std::move(fd), std::move(state));
    DaemonState& shared = connection.state();
    // fetch_add returns the count before the addition: with two clients connected it returns 2 and
    // the total is 3.
    const std::uint32_t total = shared.client_count.fetch_add(1, std::memory_order_acq_rel) + 1;
    log::info(TARGET, "Client connected (total: {})", total);
    // After Shutdown the count is left as it is.
    if (!serve_requests(connection)) return;
    const std::uint32_t remaining = shared.client_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    log::info(TARGET, "Client disconnected (remaining: {})", remaining);
}

}  // namespace tarvic::daemon

// The session stream: the replay of a session's recent output, then its live events, until the
// client unsubscribes or leaves, the daemon says goodbye or the session's events end.
#include <poll.h>

#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "daemon/handler.h"
#include "daemon/sessions/registry.h"
#include "daemon/stream_loop.h"
#include "platform/error.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;

constexpr std::string_view TARGET = "tarvic_daemon::server";
// A full reset and a hidden cursor, so the replay draws on a clean screen.
constexpr std::string_view REPLAY_PREFIX =
    "\x1b"
    "c"
    "\x1b[?25l";
// After the replay, when the session's screen shows its cursor.
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
// How long the replay waits for the emulator to take the output it holds; the emulator keeps up
// with the reader within a bounded backlog, so this is reached only if it has stopped working.
constexpr std::chrono::milliseconds EMULATOR_CATCH_UP{5000};

// The replay as a subscriber draws it: on a clean screen, its cursor shown or hidden as the
// session's screen has it once the emulator has taken the replayed output (the replay may have
// lost the sequence that hid or showed it, and starts by hiding it). Output after the replay
// reaches the subscriber live, with whatever it changes. The replay's bytes are shared with the
// session and other subscribers: they go out from where they are, between prefix and suffix.
std::vector<std::string_view> replay_pieces(sessions::SessionCore& session,
                                            const sessions::ReplayView& replay) {
    std::vector<std::string_view> bytes{REPLAY_PREFIX};
    bytes.insert(bytes.end(), replay.pieces().begin(), replay.pieces().end());
    if (session.cursor.shown_after(replay.end(), EMULATOR_CATCH_UP)) bytes.push_back(SHOW_CURSOR);
    return bytes;
}

// The session's threads write its events to the connection themselves (sessions/sinks.h); the
// stream writes the opening answers, then what the socket could not take at once, and listens to
// the client and the goodbye channel.
class SessionStream {
  public:
    SessionStream(Connection& connection, std::string session_id,
                  std::shared_ptr<const platform::Notifier> wake,
                  sessions::Subscription subscription)
        : m_connection(connection),
          m_session_id(std::move(session_id)),
          m_wake(std::move(wake)),
          m_subscription(std::move(subscription)) {}

    StreamEnd run() {
        // Taken before the first answer: a client that has its SubscribeOk can count on its
        // Goodbye.
        auto goodbye = m_connection.state().shutdown_tx.subscribe(m_wake);
        if (auto written = m_connection.write(resp::SubscribeOk{}); !written.ok()) {
            log::warn(TARGET, "Error sending SubscribeOk for session {}: {}", m_session_id,
                      written.error().message());
            (void)m_subscription.end();
            return StreamEnd::EndConnection;
        }
        if (!m_subscription.replay.empty()) {
            const auto bytes = replay_pieces(*m_subscription.session, m_subscription.replay);
            auto written = sessions::write_data_event(m_connection.fd(), m_session_id, bytes);
            m_subscription.replay = {};
            if (!written.ok()) {
                log::warn(TARGET, "Error sending replay data: {}", written.error().message());
                (void)m_subscription.end();
                return StreamEnd::EndConnection;
            }
        }
        // Events that came while the opening answers were written go out first.
        m_subscription.sink->attach(m_connection.fd());
        short client_events = 0;
        const StreamEnd end = run_stream_loop(
            [&] { client_events = wait(); },
            [&] {
                return take_goodbye(m_connection, goodbye, [&] { (void)m_subscription.end(); });
            },
            [&] { return forward_events(goodbye); },
            [&] { return client_events != 0 ? read_client() : StreamStep::Continue; });
        // The connection goes back to its requests with whole frames only.
        if (!m_subscription.end()) return StreamEnd::EndConnection;
        return end;
    }

  private:
    // The client's events (a request, its leaving); the socket's room is asked for while frames
    // wait.
    short wait() {
        if (m_connection.has_buffered_request()) return POLLIN;
        const short out = m_subscription.sink->has_pending() ? POLLOUT : 0;
        pollfd fds[2] = {{m_connection.fd(), static_cast<short>(POLLIN | out), 0},
                         {m_wake->fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, 60'000);
        if (ready > 0 && fds[1].revents != 0) m_wake->clear();
        return ready > 0 ? static_cast<short>(fds[0].revents & ~POLLOUT) : 0;
    }

    StreamStep forward_events(Broadcast<std::string>::Receiver& goodbye) {
        const bool written = m_subscription.sink->flush();
        if (const std::uint64_t lagged = m_subscription.sink->take_lagged(); lagged > 0) {
            log::warn(TARGET, "Client lagged {} events for session {}", lagged, m_session_id);
        }
        if (!written) {
            log::warn(TARGET, "Error streaming session event: {}",
                      platform::system_message(m_subscription.sink->error()));
            return StreamStep::End;
        }
        if (!m_subscription.sink->drained_and_closed()) return StreamStep::Continue;
        // The daemon's stop also ends its sessions: its Goodbye, if any, goes first.
        const StreamStep step =
            take_goodbye(m_connection, goodbye, [&] { (void)m_subscription.end(); });
        if (step != StreamStep::Continue) return step;
        log::info(TARGET, "Session {} event channel closed", m_session_id);
        return StreamStep::End;
    }

    StreamStep read_client() {
        auto request = m_connection.read_request();
        if (!request.ok()) {
            if (request.error().kind == protocol::ProtocolError::Kind::ConnectionClosed) {
                return StreamStep::End;
            }
            log::warn(TARGET, "Error reading during subscription: {}", request.error().message());
            return StreamStep::EndConnection;
        }
        if (std::holds_alternative<req::UnsubscribeSession>(*request)) {
            log::info(TARGET, "Client unsubscribed from session {}", m_session_id);
            return StreamStep::End;
        }
        log::warn(TARGET, "Received non-unsubscribe request during stream: {}",
                  protocol::debug_string(*request));
        return StreamStep::Continue;
    }

    Connection& m_connection;
    const std::string m_session_id;
    const std::shared_ptr<const platform::Notifier> m_wake;
    sessions::Subscription m_subscription;
};

}  // namespace

Reply subscribe_session(const protocol::request::SubscribeSession& request, DaemonState& state) {
    auto made = platform::Notifier::create();
    if (!made.ok()) return Reply::error(made.error().message());
    auto wake = std::make_shared<const platform::Notifier>(std::move(*made));
    auto subscription =
        state.sessions->subscribe_session(request.session_id, request.subscriber_tag, wake);
    if (!subscription.ok()) return Reply::error(std::move(subscription).error());
    auto shared = std::make_shared<sessions::Subscription>(std::move(*subscription));
    Reply reply;
    reply.stream = [id = request.session_id, wake, shared](Connection& connection) {
        SessionStream stream(connection, id, wake, std::move(*shared));
        return stream.run();
    };
    return reply;
}

}  // namespace tarvic::daemon

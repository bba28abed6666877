// The session stream: the replay of a session's recent output, then its live events, until the
// client unsubscribes or leaves, the daemon says goodbye or the session's events end.
#include <poll.h>

#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "daemon/handler.h"
#include "daemon/sessions/registry.h"
#include "daemon/stream_loop.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;

constexpr std::string_view TARGET = "tarvic_daemon::server";
// Events taken and written in one go.
constexpr std::size_t BATCH = 64;
// A full reset and a hidden cursor, so the replay draws on a clean screen.
constexpr std::string_view REPLAY_PREFIX =
    "\x1b"
    "c"
    "\x1b[?25l";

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
        if (auto written = m_connection.write(resp::SubscribeOk{}); !written.ok()) {
            log::warn(TARGET, "Error sending SubscribeOk for session {}: {}", m_session_id,
                      written.error().message());
            return StreamEnd::EndConnection;
        }
        if (!m_subscription.replay.empty()) {
            std::string bytes(REPLAY_PREFIX);
            bytes += m_subscription.replay;
            m_subscription.replay = {};
            types::SessionEvent event =
                types::session_event::Data{m_session_id, base64::encode(bytes)};
            if (auto written = m_connection.write(resp::SessionEvent{std::move(event)});
                !written.ok()) {
                log::warn(TARGET, "Error sending replay data: {}", written.error().message());
                return StreamEnd::EndConnection;
            }
        }
        auto goodbye = m_connection.state().shutdown_tx.subscribe(m_wake);
        bool more_events = true;
        short client_events = 0;
        return run_stream_loop(
            [&] { client_events = wait(more_events); },
            [&] { return take_goodbye(m_connection, goodbye); },
            [&] { return forward_events(more_events); },
            [&] { return client_events != 0 ? read_client() : StreamStep::Continue; });
    }

  private:
    short wait(bool ready_now) {
        if (m_connection.has_buffered_request()) return POLLIN;
        pollfd fds[2] = {{m_connection.fd(), POLLIN, 0}, {m_wake->fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, ready_now ? 0 : 60'000);
        if (ready > 0 && fds[1].revents != 0) m_wake->clear();
        return ready > 0 ? fds[0].revents : 0;
    }

    StreamStep forward_events(bool& more) {
        m_batch.clear();
        const auto drained = m_subscription.events.drain(m_batch, BATCH);
        more = drained.taken == BATCH;
        if (drained.lagged > 0) {
            log::warn(TARGET, "Client lagged {} events for session {}", drained.lagged,
                      m_session_id);
        }
        if (drained.taken == 0) {
            if (!drained.closed) return StreamStep::Continue;
            log::info(TARGET, "Session {} event channel closed", m_session_id);
            return StreamStep::End;
        }
        m_frames.clear();
        for (auto& event : m_batch) {
            (void)protocol::append_frame(m_frames,
                                         protocol::serialize(resp::SessionEvent{std::move(event)}));
        }
        if (auto written = protocol::write_frames(m_connection.fd(), m_frames); !written.ok()) {
            log::warn(TARGET, "Error streaming session event: {}", written.error().message());
            return StreamStep::End;
        }
        return StreamStep::Continue;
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
    std::vector<types::SessionEvent> m_batch;
    std::string m_frames;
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

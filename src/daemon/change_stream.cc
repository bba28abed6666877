// The change stream: the broker's notifications (optionally of one project) pushed to a client,
// a Heartbeat every interval (whether or not changes flowed meanwhile), and a Goodbye on shutdown,
// until the client unsubscribes or leaves.
#include <poll.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/record.h"
#include "daemon/handler.h"
#include "daemon/stream_loop.h"
#include "platform/notifier.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;
using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "tarvic_daemon::server";
// Changes taken and written in one go.
constexpr std::size_t BATCH = 64;
// Wakes closer together than the gap are a burst, in which the stream waits the pause before it
// takes the changes: far below what a person notices, and far from filling the broker's capacity
// at any rate one publisher reaches.
constexpr auto BURST_GAP = std::chrono::milliseconds(5);
constexpr auto COALESCE_PAUSE = std::chrono::microseconds(1000);

std::string filter_text(const std::optional<std::string>& filter) {
    return filter ? "Some(" + rec::debug_quote(*filter) + ")" : "None";
}

class ChangeStream {
  public:
    ChangeStream(Connection& connection, const std::optional<std::string>& filter,
                 std::shared_ptr<const platform::Notifier> wake)
        : m_connection(connection),
          m_filter(filter),
          m_filter_text(filter_text(filter)),
          m_wake(std::move(wake)),
          m_changes(connection.state().broker->subscribe(m_wake)) {}

    StreamEnd run() {
        DaemonState& state = m_connection.state();
        log::info(TARGET, "[evt server] SubscribeChanges START filter={}", m_filter_text);
        const auto interval = state.heartbeat_interval;
        m_next_heartbeat = Clock::now() + interval;
        auto goodbye = state.shutdown_tx.subscribe(m_wake);
        bool more_changes = true;
        short client_events = 0;
        return run_stream_loop(
            [&] { client_events = wait(more_changes ? Clock::now() : m_next_heartbeat); },
            [&] { return take_goodbye(m_connection, goodbye); },
            [&] { return heartbeat_if_due(interval); },
            [&] { return forward_changes(more_changes); },
            [&] { return client_events != 0 ? read_client() : StreamStep::Continue; });
    }

  private:
    // Waits until the client, the wake notifier or the deadline; returns the client's events.
    short wait(Clock::time_point deadline) {
        // A request already read ahead needs no wait.
        if (m_connection.has_buffered_request()) deadline = Clock::now();
        pollfd fds[2] = {{m_connection.fd(), POLLIN, 0}, {m_wake->fd(), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int timeout =
            left.count() <= 0 ? 0 : static_cast<int>(std::min<long>(left.count(), 60'000));
        const int ready = ::poll(fds, 2, timeout);
        if (ready > 0 && fds[1].revents != 0) {
            m_wake->clear();
            coalesce();
        }
        if (m_connection.has_buffered_request()) return POLLIN;
        return ready > 0 ? fds[0].revents : 0;
    }

    // Woken again soon after the last wake, the stream is in a burst of changes: it lets a few
    // more arrive, so that one write carries many and the client wakes once for them. A change
    // that comes alone goes out at once.
    void coalesce() {
        const auto now = Clock::now();
        const bool burst = now - m_last_wake < BURST_GAP;
        m_last_wake = now;
        if (burst) std::this_thread::sleep_for(COALESCE_PAUSE);
    }

    StreamStep heartbeat_if_due(std::chrono::milliseconds interval) {
        const auto now = Clock::now();
        if (now < m_next_heartbeat) return StreamStep::Continue;
        // Missed ticks are skipped, not sent in a burst.
        while (m_next_heartbeat <= now) m_next_heartbeat += interval;
        auto written = m_connection.write(resp::Heartbeat{});
        if (!written.ok()) {
            log::warn(TARGET, "[evt server] HEARTBEAT-FAIL err={} (client gone)",
                      written.error().message());
            return StreamStep::End;
        }
        log::debug(TARGET, "[evt server] HEARTBEAT sent");
        return StreamStep::Continue;
    }

    StreamStep forward_changes(bool& more) {
        m_batch.clear();
        const auto drained = m_changes.drain(m_batch, BATCH);
        more = drained.taken == BATCH;
        if (drained.lagged > 0) {
            log::warn(TARGET, "[evt server] fanout LAGGED dropped={} (receiver catching up)",
                      drained.lagged);
        }
        if (drained.taken == 0) {
            if (!drained.closed) return StreamStep::Continue;
            log::info(TARGET, "[evt server] fanout CHANNEL-CLOSED");
            return StreamStep::End;
        }
        return write_batch();
    }

    StreamStep write_batch() {
        m_frames.clear();
        std::vector<const PublishedChange*> sent;
        for (const auto& change : m_batch) {
            if (m_filter && change->notification.project_id != *m_filter) {
                log::debug(TARGET,
                           "[evt server] fanout FILTER-MISS tag={} event_project={} filter={}",
                           change->tag, change->notification.project_id, *m_filter);
                continue;
            }
            log::debug(TARGET, "[evt server] fanout WRITE tag={} filter={}", change->tag,
                       m_filter_text);
            (void)protocol::append_frame(m_frames, change->frame_payload);
            sent.push_back(change.get());
        }
        if (sent.empty()) return StreamStep::Continue;
        auto written = protocol::write_frames(m_connection.fd(), m_frames);
        if (!written.ok()) {
            log::warn(TARGET, "[evt server] fanout WRITE-FAIL tag={} err={}", sent.front()->tag,
                      written.error().message());
            return StreamStep::End;
        }
        for (const PublishedChange* change : sent) {
            log::debug(TARGET, "[evt server] fanout WRITE-OK tag={}", change->tag);
        }
        return StreamStep::Continue;
    }

    StreamStep read_client() {
        auto request = m_connection.read_request();
        if (!request.ok()) {
            if (request.error().kind == protocol::ProtocolError::Kind::ConnectionClosed) {
                return StreamStep::End;
            }
            // The stream's place in the client's bytes is lost: nothing more can be read.
            log::warn(TARGET, "Error reading during change subscription: {}",
                      request.error().message());
            return StreamStep::EndConnection;
        }
        if (std::holds_alternative<req::UnsubscribeChanges>(*request)) {
            log::info(TARGET, "Client unsubscribed from change broker");
            return StreamStep::End;
        }
        log::warn(TARGET, "Received non-unsubscribe request during change stream: {}",
                  protocol::debug_string(*request));
        return StreamStep::Continue;
    }

    Connection& m_connection;
    const std::optional<std::string>& m_filter;
    const std::string m_filter_text;
    const std::shared_ptr<const platform::Notifier> m_wake;
    EventBroker::Receiver m_changes;
    Clock::time_point m_next_heartbeat;
    Clock::time_point m_last_wake;
    std::vector<std::shared_ptr<const PublishedChange>> m_batch;
    std::string m_frames;
};

}  // namespace

StreamEnd run_change_stream(Connection& connection, const std::optional<std::string>& project_id) {
    auto wake = platform::Notifier::create();
    if (!wake.ok()) {
        log::error(TARGET, "Failed to start the change stream: {}", wake.error().message());
        return StreamEnd::EndConnection;
    }
    ChangeStream stream(connection, project_id,
                        std::make_shared<const platform::Notifier>(std::move(*wake)));
    return stream.run();
}

}  // namespace tarvic::daemon

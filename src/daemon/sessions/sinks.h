// The subscribers of a session as the threads that produce its events see them: each one a sink
// of whole frames on its connection's socket. A producer (the reader thread with the output, the
// command processor with screen changes, a request or a reaper with the rest) serializes an event
// once and writes it to every sink itself, without waiting: what a socket does not take at once
// waits in the sink, and the stream serving that connection writes it on when the socket has room.
// A sink that holds more than SINK_HIGH asks the reader to wait (the program's output then waits
// in its terminal, as in any terminal that is not read); one that does not take its bytes for
// STALL_GRACE is left behind and loses what would grow it past SINK_CAP, counted as lag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/types.h"
#include "platform/notifier.h"

namespace tarvic::daemon::sessions {

inline constexpr std::size_t SINK_HIGH = 1024 * 1024;
inline constexpr std::size_t SINK_CAP = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds STALL_GRACE{2000};

// Where a waiting reader learns that sinks have room again.
struct FlowSignal {
    std::mutex mutex;
    std::condition_variable room;
    void notify() {
        { std::lock_guard lock(mutex); }
        room.notify_all();
    }
};

class SubscriberSink {
  public:
    SubscriberSink(std::shared_ptr<const platform::Notifier> wake, std::shared_ptr<FlowSignal> flow)
        : m_wake(std::move(wake)), m_flow(std::move(flow)) {}

    // Producers. Frames delivered before attach() wait in the sink.
    void deliver(std::string_view frames);

    // The stream: from now on frames go to `fd` (a socket), the waiting ones first (flush()).
    void attach(int fd);
    // Writes what waits without blocking; false once the socket failed (see error()).
    bool flush();
    // Writes what waits, blocking, and takes no frame after it: the connection is left with whole
    // frames only. False when the socket failed.
    bool finish();
    bool has_pending() const;
    // Nothing waits and nothing will come: the session's producers have all gone.
    bool drained_and_closed() const;
    int error() const;
    // Frames lost since the last call.
    std::uint64_t take_lagged();

    // The reader: more is waiting than it should let grow (a sink left behind never is).
    bool over_high() const;
    // Leaves the sink behind while it holds more than SINK_HIGH.
    void leave_behind();
    // The last producer: no frame comes after this.
    void close();

  private:
    // Under m_mutex: writes from m_offset without blocking.
    void write_pending(bool& drained_below_high);

    mutable std::mutex m_mutex;
    int m_fd = -1;
    std::string m_pending;
    std::size_t m_offset = 0;
    std::uint64_t m_lagged = 0;
    int m_error = 0;
    bool m_finished = false;
    bool m_behind = false;
    bool m_closed = false;
    const std::shared_ptr<const platform::Notifier> m_wake;
    const std::shared_ptr<FlowSignal> m_flow;
};

// The frame of a session event of `type` for `session_id`, appended to `out` up to the name of
// its one further member, `member`; the caller appends that member's JSON value and
// finish_event_frame() closes the frame. The bytes are those of protocol::serialize and
// append_frame, without the copies between. Returns where the frame starts.
std::size_t begin_event_frame(std::string& out, std::string_view type, std::string_view session_id,
                              std::string_view member);
// False (and the frame taken off `out` again) when it is larger than a frame may be.
bool finish_event_frame(std::string& out, std::size_t start);
// Appends a `data` event's frame with `bytes` as its Base64 text.
bool data_event_frame(std::string& out, std::string_view session_id, std::string_view bytes);

// The sinks of one session.
class SubscriberSinks {
  public:
    SubscriberSinks() : m_flow(std::make_shared<FlowSignal>()) {}

    // A sink added after close() starts closed.
    std::shared_ptr<SubscriberSink> add(std::shared_ptr<const platform::Notifier> wake);
    void remove(const std::shared_ptr<SubscriberSink>& sink);
    // Tells every sink that the session's events have ended.
    void close();
    bool empty() const;
    // Serializes the event once and delivers it to every sink; nothing is done without sinks.
    void send(types::SessionEvent event);
    // Delivers a frame made by the functions above to every sink.
    void send_frame(std::string_view frame);

    // The reader, after a chunk: waits while a sink holds more than SINK_HIGH, leaving behind
    // those that take nothing for STALL_GRACE; `stopped` is asked every slice of the wait.
    template <class Stopped>
    void wait_for_room(Stopped stopped) {
        const auto deadline = std::chrono::steady_clock::now() + STALL_GRACE;
        for (;;) {
            // Checked under the signal's lock: room made after the check wakes the wait.
            std::unique_lock lock(m_flow->mutex);
            if (!any_over_high() || stopped()) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.unlock();
                leave_behind_over_high();
                return;
            }
            m_flow->room.wait_for(lock, WAIT_SLICE);
        }
    }

  private:
    static constexpr std::chrono::milliseconds WAIT_SLICE{50};
    bool any_over_high() const;
    void leave_behind_over_high();

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<SubscriberSink>> m_sinks;
    bool m_closed = false;
    const std::shared_ptr<FlowSignal> m_flow;
};

// Held by everything that may still produce a session's events (its registry entry and its
// threads); when the last holder lets go, the session's subscribers learn that its events have
// ended.
using EventProducers = std::shared_ptr<void>;

}  // namespace tarvic::daemon::sessions

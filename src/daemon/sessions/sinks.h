// The subscribers of a session as the threads that produce its events see them. A producer (the
// reader thread with the output, the command processor with screen changes, a request or a
// reaper with the rest) serializes an event once and hands its frame to the session's one event
// channel, which keeps the newest EVENT_CAPACITY frames for all subscribers together. A
// subscriber that has taken everything gets the new frames written to its socket at once, by the
// producer and without waiting; what its socket does not take waits in the channel, and the stream
// serving that connection writes it on when the socket has room. A subscriber that falls further
// behind than the channel holds loses the oldest frames, counted as lag. Nobody waits for a
// subscriber, and what the session holds for them does not grow with their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/protocol.h"
#include "daemon/types.h"
#include "platform/notifier.h"

namespace tarvic::daemon::sessions {

// The frames a session's channel keeps: this many at most, and beyond the newest no more than
// EVENT_BYTES of them (a few very large screen frames cannot hold much memory either).
inline constexpr std::size_t EVENT_CAPACITY = 1024;
inline constexpr std::size_t EVENT_BYTES = 32 * 1024 * 1024;

class EventChannel;

// Part of a shared block of frames: a whole frame, or what is left of one partly written.
struct FrameSpan {
    std::shared_ptr<const std::string> block;
    std::size_t offset = 0;
    std::size_t size = 0;
};

class SubscriberSink {
  public:
    SubscriberSink(std::shared_ptr<EventChannel> channel,
                   std::shared_ptr<const platform::Notifier> wake)
        : m_channel(std::move(channel)), m_wake(std::move(wake)) {}
    ~SubscriberSink();
    SubscriberSink(const SubscriberSink&) = delete;
    SubscriberSink& operator=(const SubscriberSink&) = delete;

    // The stream: from now on frames go to `fd` (a socket), those that came before first
    // (flush()).
    void attach(int fd);
    // Writes what waits until the socket is full or nothing waits, without blocking; false once
    // the socket failed (see error()).
    bool flush();
    // Leaves the channel, writing what waits for this subscriber, blocking; no frame comes after
    // it, so the connection is left with whole frames only. False when the socket failed. Once
    // only.
    bool finish();
    bool has_pending() const;
    // Nothing waits and nothing will come: the session's producers have all gone.
    bool drained_and_closed() const;
    int error() const;
    // Frames lost since the last call.
    std::uint64_t take_lagged();

  private:
    friend class EventChannel;
    friend class SubscriberSinks;

    const std::shared_ptr<EventChannel> m_channel;
    const std::shared_ptr<const platform::Notifier> m_wake;
    // Guarded by the channel's lock.
    int m_fd = -1;
    // The number of the next frame of the channel to write.
    std::uint64_t m_next = 0;
    // The rest of a frame partly written, written before anything else.
    FrameSpan m_partial;
    std::uint64_t m_lagged = 0;
    int m_error = 0;
    // The stream is writing frames it took out of the channel, without the lock.
    bool m_writing = false;
    bool m_finished = false;
    // The frames the stream writes in one go, their room kept.
    std::vector<FrameSpan> m_batch;
};

// Appends the frame of a session event of `type` for `session_id` with its one further member,
// `member`, whose JSON value `write(text)` appends to the text; false (and nothing appended) when
// it is larger than a frame may be. The bytes are those of protocol::serialize and append_frame,
// without the copies between.
bool event_frame(std::string& out, std::string_view type, std::string_view session_id,
                 std::string_view member, const std::function<void(std::string&)>& write);
// Appends a `data` event's frame with `bytes` as its Base64 text.
bool data_event_frame(std::string& out, std::string_view session_id, std::string_view bytes);
// Writes the frame of a `data` event whose bytes are `pieces` one after another, blocking, and
// encoding as it goes: what is held meanwhile does not grow with the bytes.
protocol::ProtocolResult<void> write_data_event(int fd, std::string_view session_id,
                                                const std::vector<std::string_view>& pieces);

// The event channel of one session.
class SubscriberSinks {
  public:
    SubscriberSinks();
    ~SubscriberSinks();
    SubscriberSinks(const SubscriberSinks&) = delete;
    SubscriberSinks& operator=(const SubscriberSinks&) = delete;

    // A subscriber that gets every frame sent from now on; `wake` is notified when its stream
    // has frames to write that it does not know of. One added after close() starts closed.
    std::shared_ptr<SubscriberSink> add(std::shared_ptr<const platform::Notifier> wake);
    // Tells every subscriber that the session's events have ended.
    void close();
    bool empty() const;
    // Serializes the event once and sends its frame; nothing is done without subscribers.
    void send(types::SessionEvent event);
    // Sends whole frames made by the functions above, back to back in `frames`.
    void send_frames(std::string frames);

  private:
    const std::shared_ptr<EventChannel> m_channel;
};

// Held by everything that may still produce a session's events (its registry entry and its
// threads); when the last holder lets go, the session's subscribers learn that its events have
// ended.
using EventProducers = std::shared_ptr<void>;

}  // namespace tarvic::daemon::sessions

// A session's event channel: the newest frames kept once for all its subscribers, and written to
// their sockets without waiting for any of them.
#include "daemon/sessions/sinks.h"

#include <malloc.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

#include "base/base64.h"
#include "base/json.h"
#include "base/sanitizers.h"
#include "daemon/protocol.h"
#include "platform/io.h"

namespace tarvic::daemon::sessions {

namespace {

// Under AddressSanitizer the memory is the sanitizer's: glibc's heap is never set up, and its
// first set-up, which a trim would make, is not safe from two threads at once.
#if defined(TARVIC_ADDRESS_SANITIZER)
constexpr bool TRIM_HEAP = false;
#else
constexpr bool TRIM_HEAP = true;
#endif

constexpr int SEND_FLAGS = MSG_DONTWAIT | MSG_NOSIGNAL;
// What one write takes at most: frames, and the bytes of those after the first.
constexpr std::size_t BATCH_FRAMES = 64;
constexpr std::size_t BATCH_BYTES = 1024 * 1024;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Writes the spans without blocking, neighbours in one block as one piece; the bytes written, or
// -1 with errno.
template <class Iterator>
ssize_t send_spans(int fd, Iterator begin, Iterator end) {
    iovec pieces[BATCH_FRAMES];
    std::size_t count = 0;
    for (; begin != end; ++begin) {
        const FrameSpan& span = *begin;
        const char* at = span.block->data() + span.offset;
        if (count > 0 &&
            static_cast<const char*>(pieces[count - 1].iov_base) + pieces[count - 1].iov_len ==
                at) {
            pieces[count - 1].iov_len += span.size;
            continue;
        }
        if (count == BATCH_FRAMES) break;
        pieces[count++] = {const_cast<char*>(at), span.size};
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    return ::sendmsg(fd, &message, SEND_FLAGS);
}

}  // namespace

class EventChannel {
  public:
    std::mutex mutex;
    std::deque<FrameSpan> frames;
    // The bytes of the frames held.
    std::size_t bytes = 0;
    // The number the next frame gets; the oldest held is `next - frames.size()`.
    std::uint64_t next = 0;
    // Each takes itself out when it finishes or goes.
    std::vector<SubscriberSink*> sinks;
    bool closed = false;

    std::uint64_t oldest() const { return next - frames.size(); }

    bool pending(const SubscriberSink& sink) const {
        return sink.m_partial.size > 0 || sink.m_next < next;
    }

    // Frames the subscriber has not taken and the channel no longer holds are lost.
    void catch_up(SubscriberSink& sink) const {
        if (sink.m_next >= oldest()) return;
        sink.m_lagged += oldest() - sink.m_next;
        sink.m_next = oldest();
    }

    // What waits for the subscriber, in order: the rest of a frame partly written, then the
    // frames it has not taken, at most `max_frames` of them and, after the first, `max_bytes`.
    void gather(SubscriberSink& sink, std::vector<FrameSpan>& out, std::size_t max_frames,
                std::size_t max_bytes) {
        catch_up(sink);
        std::size_t size = 0;
        if (sink.m_partial.size > 0) {
            out.push_back(sink.m_partial);
            size = sink.m_partial.size;
        }
        for (std::uint64_t n = sink.m_next; n < next && out.size() < max_frames; ++n) {
            const FrameSpan& frame = frames[static_cast<std::size_t>(n - oldest())];
            if (!out.empty() && size + frame.size > max_bytes) break;
            out.push_back(frame);
            size += frame.size;
        }
    }

    // Moves the subscriber past the first `written` bytes of the spans, which gather() gave (or
    // the frames from its next one on). True when every span was written.
    template <class Iterator>
    static bool advance(SubscriberSink& sink, Iterator begin, Iterator end, std::size_t written) {
        // The first span is the rest of a frame partly written, when there is one.
        for (bool rest = sink.m_partial.size > 0; begin != end; ++begin, rest = false) {
            const FrameSpan& span = *begin;
            if (written >= span.size) {
                written -= span.size;
                if (rest) {
                    sink.m_partial = {};
                } else {
                    ++sink.m_next;
                }
                continue;
            }
            if (written > 0) {
                if (!rest) ++sink.m_next;
                sink.m_partial = {span.block, span.offset + written, span.size - written};
            }
            return false;
        }
        return true;
    }

    // New frames from number `first` on: a subscriber that had taken everything gets them at
    // once; the stream of one left with frames waiting is told.
    void offer(SubscriberSink& sink, std::uint64_t first) {
        if (sink.m_fd < 0 || sink.m_writing || sink.m_finished || sink.m_error != 0) return;
        // Frames were waiting already: the stream writes them on as the socket takes them.
        if (sink.m_partial.size > 0 || sink.m_next != first) return;
        catch_up(sink);
        const auto begin = frames.begin() + static_cast<std::ptrdiff_t>(sink.m_next - oldest());
        const auto count = std::min<std::ptrdiff_t>(frames.end() - begin, BATCH_FRAMES);
        const ssize_t n = send_spans(sink.m_fd, begin, begin + count);
        if (n < 0 && !would_block(errno)) {
            sink.m_error = errno;
        } else if (n > 0) {
            (void)advance(sink, begin, begin + count, static_cast<std::size_t>(n));
        }
        if (sink.m_error != 0 || pending(sink)) sink.m_wake->notify();
    }

    void publish(std::shared_ptr<const std::string> block) {
        std::lock_guard lock(mutex);
        if (sinks.empty() || closed) return;
        const std::uint64_t first = next;
        for (std::size_t at = 0; at + 4 <= block->size();) {
            const auto* head = reinterpret_cast<const unsigned char*>(block->data() + at);
            const std::size_t size = 4 + (std::size_t{head[0]} << 24 | std::size_t{head[1]} << 16 |
                                          std::size_t{head[2]} << 8 | std::size_t{head[3]});
            frames.push_back({block, at, size});
            bytes += size;
            ++next;
            at += size;
        }
        while (frames.size() > EVENT_CAPACITY || (bytes > EVENT_BYTES && frames.size() > 1)) {
            bytes -= frames.front().size;
            frames.pop_front();
        }
        for (const auto& sink : sinks) offer(*sink, first);
    }

    // Takes the subscriber out; the frames held for nobody go.
    void remove(const SubscriberSink* sink) {
        std::erase(sinks, sink);
        if (!sinks.empty()) return;
        std::deque<FrameSpan>().swap(frames);
        bytes = 0;
    }
};

SubscriberSink::~SubscriberSink() {
    std::lock_guard lock(m_channel->mutex);
    if (!m_finished) m_channel->remove(this);
}

void SubscriberSink::attach(int fd) {
    std::lock_guard lock(m_channel->mutex);
    m_fd = fd;
}

bool SubscriberSink::flush() {
    for (;;) {
        {
            std::lock_guard lock(m_channel->mutex);
            if (m_error != 0) return false;
            if (m_fd < 0 || m_finished) return true;
            m_batch.clear();
            m_channel->gather(*this, m_batch, BATCH_FRAMES, BATCH_BYTES);
            if (m_batch.empty()) return true;
            // Producers leave this subscriber to the stream until it is done.
            m_writing = true;
        }
        const ssize_t n = send_spans(m_fd, m_batch.begin(), m_batch.end());
        const int error = n < 0 ? errno : 0;
        std::lock_guard lock(m_channel->mutex);
        m_writing = false;
        if (n < 0 && !would_block(error)) {
            m_error = error;
            m_batch.clear();
            return false;
        }
        const bool all = EventChannel::advance(*this, m_batch.begin(), m_batch.end(),
                                               n < 0 ? 0 : static_cast<std::size_t>(n));
        m_batch.clear();
        // The socket is full: the stream waits for room.
        if (!all) return true;
    }
}

bool SubscriberSink::finish() {
    std::vector<FrameSpan> rest;
    int fd = -1;
    bool last = false;
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_finished) return m_error == 0;
        m_finished = true;
        if (m_error == 0 && m_fd >= 0) {
            m_channel->gather(*this, rest, SIZE_MAX, SIZE_MAX);
            fd = m_fd;
        }
        m_partial = {};
        m_channel->remove(this);
        last = m_channel->sinks.empty();
    }
    int error = 0;
    for (const FrameSpan& span : rest) {
        auto sent = platform::send_all(fd, {span.block->data() + span.offset, span.size});
        if (!sent.ok()) {
            error = sent.error().value();
            break;
        }
    }
    rest.clear();
    // What the session held for its subscribers goes back to the system, not only to the
    // allocator, once the last of them has gone.
    if (TRIM_HEAP && last) ::malloc_trim(0);
    std::lock_guard lock(m_channel->mutex);
    if (error != 0) m_error = error;
    return m_error == 0;
}

bool SubscriberSink::has_pending() const {
    std::lock_guard lock(m_channel->mutex);
    return m_channel->pending(*this);
}

int SubscriberSink::error() const {
    std::lock_guard lock(m_channel->mutex);
    return m_error;
}

std::uint64_t SubscriberSink::take_lagged() {
    std::lock_guard lock(m_channel->mutex);
    m_channel->catch_up(*this);
    return std::exchange(m_lagged, 0);
}

bool SubscriberSink::drained_and_closed() const {
    std::lock_guard lock(m_channel->mutex);
    return m_channel->closed && !m_channel->pending(*this);
}

bool event_frame(std::string& out, std::string_view type, std::string_view session_id,
                 std::string_view member, const std::function<void(std::string&)>& write) {
    const std::size_t start = out.size();
    out.append(4, '\0');
    json::ObjectWriter frame(out);
    frame.text("type", "SessionEvent").member("event", [&](std::string& text) {
        json::ObjectWriter event(text);
        event.text("type", type).text("session_id", session_id).member(member, write);
        event.close();
    });
    frame.close();
    const std::size_t length = out.size() - start - 4;
    if (length > protocol::MAX_FRAME_SIZE) {
        out.resize(start);
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) out[start + i] = static_cast<char>(length >> (24 - 8 * i));
    return true;
}

bool data_event_frame(std::string& out, std::string_view session_id, std::string_view bytes) {
    return event_frame(out, "data", session_id, "data", [&](std::string& text) {
        text += '"';
        base64::encode_append(text, bytes);
        text += '"';
    });
}

protocol::ProtocolResult<void> write_data_event(int fd, std::string_view session_id,
                                                const std::vector<std::string_view>& pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    // The frame around the Base64 text, split where the text goes.
    std::string head;
    std::size_t text_at = 0;
    (void)event_frame(head, "data", session_id, "data", [&](std::string& out) {
        out += '"';
        text_at = out.size();
        out += '"';
    });
    const std::string tail = head.substr(text_at);
    head.resize(text_at);
    const std::size_t length = head.size() + tail.size() - 4 + (size + 2) / 3 * 4;
    if (length > protocol::MAX_FRAME_SIZE) {
        return err(protocol::ProtocolError::frame_too_large(
            static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX))));
    }
    for (std::size_t i = 0; i < 4; ++i) head[i] = static_cast<char>(length >> (24 - 8 * i));
    TRY(protocol::write_frames(fd, head));
    // Whole groups of three bytes are encoded at a time; a group may span two pieces.
    constexpr std::size_t PART = 24 * 1024;
    std::string raw;
    std::string text;
    raw.reserve(PART);
    const auto write_out = [&](bool last) -> protocol::ProtocolResult<void> {
        const std::size_t whole = last ? raw.size() : raw.size() / 3 * 3;
        text.clear();
        base64::encode_append(text, std::string_view(raw).substr(0, whole));
        raw.erase(0, whole);
        return protocol::write_frames(fd, text);
    };
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const std::size_t n = std::min(piece.size(), PART - raw.size());
            raw.append(piece.substr(0, n));
            piece.remove_prefix(n);
            if (raw.size() == PART) TRY(write_out(false));
        }
    }
    if (!raw.empty()) TRY(write_out(true));
    return protocol::write_frames(fd, tail);
}

SubscriberSinks::SubscriberSinks() : m_channel(std::make_shared<EventChannel>()) {}

SubscriberSinks::~SubscriberSinks() = default;

std::shared_ptr<SubscriberSink> SubscriberSinks::add(
    std::shared_ptr<const platform::Notifier> wake) {
    auto sink = std::make_shared<SubscriberSink>(m_channel, std::move(wake));
    std::lock_guard lock(m_channel->mutex);
    sink->m_next = m_channel->next;
    m_channel->sinks.push_back(sink.get());
    return sink;
}

void SubscriberSinks::close() {
    std::lock_guard lock(m_channel->mutex);
    m_channel->closed = true;
    for (const auto& sink : m_channel->sinks) sink->m_wake->notify();
}

bool SubscriberSinks::empty() const {
    std::lock_guard lock(m_channel->mutex);
    return m_channel->sinks.empty();
}

void SubscriberSinks::send(types::SessionEvent event) {
    if (empty()) return;
    std::string frame;
    if (!protocol::append_frame(
             frame, protocol::serialize(protocol::response::SessionEvent{std::move(event)}))
             .ok()) {
        return;
    }
    send_frames(std::move(frame));
}

void SubscriberSinks::send_frames(std::string frames) {
    if (frames.empty()) return;
    m_channel->publish(std::make_shared<const std::string>(std::move(frames)));
}

}  // namespace tarvic::daemon::sessions

// The broadcast ring of file events.
#include "dev/file_events.h"

#include "base/json.h"

namespace tarvic::dev {

std::string to_json_text(const FileEvent& event) {
    json::ObjectWriter w;
    w.text("kind", event.kind == FileEventKind::Write ? "write" : "upload")
        .text("path", event.path);
    return w.finish();
}

FileEventChannel::Receiver::Receiver(FileEventChannel& channel) : m_channel(channel) {
    std::lock_guard lock(m_channel.m_mutex);
    // Starts at the number the next kept event will get, so events already in the ring are not
    // delivered to this receiver.
    m_cursor = m_channel.m_next;
    ++m_channel.m_receivers;
}

FileEventChannel::Receiver::~Receiver() {
    std::lock_guard lock(m_channel.m_mutex);
    --m_channel.m_receivers;
}

FileEventChannel::Receiver::Outcome FileEventChannel::Receiver::next(
    std::chrono::steady_clock::time_point deadline, std::string& event) {
    std::unique_lock lock(m_channel.m_mutex);
    m_channel.m_changed.wait_until(lock, deadline, [&] {
        return m_cancelled || m_channel.m_closed || m_cursor < m_channel.m_next;
    });
    if (m_cancelled) return Outcome::Closed;
    if (m_cursor < m_channel.m_next) {
        // m_next counts the events ever kept, and the ring holds the last of them. With m_next 100
        // and 64 held, the oldest is 36: a cursor at 10 jumps to 36, losing 26 events, and reads
        // index 0.
        const std::uint64_t oldest = m_channel.m_next - m_channel.m_ring.size();
        if (m_cursor < oldest) m_cursor = oldest;
        event = m_channel.m_ring[static_cast<std::size_t>(m_cursor - oldest)];
        ++m_cursor;
        return Outcome::Event;
    }
    return m_channel.m_closed ? Outcome::Closed : Outcome::Timeout;
}

void FileEventChannel::Receiver::cancel() {
    {
        std::lock_guard lock(m_channel.m_mutex);
        // Set under the channel's mutex, so a waiter cannot test the flag, miss the change and
        // then sleep through the notification.
        m_cancelled = true;
    }
    // All receivers share one condition variable, so all are woken; the others find their
    // condition still false and wait on.
    m_channel.m_changed.notify_all();
}

void FileEventChannel::send(const FileEvent& event) {
    std::string text = to_json_text(event);
    {
        std::lock_guard lock(m_mutex);
        // Returning here leaves m_next and the ring as they were, so numbering has no gaps.
        if (m_receivers == 0 || m_closed) return;
        m_ring.push_back(std::move(text));
        if (m_ring.size() > CAPACITY) m_ring.pop_front();
        ++m_next;
    }
    m_changed.notify_all();
}

void FileEventChannel::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

}  // namespace tarvic::dev

// Frames written to subscribed connections by the threads that make them.
#include "daemon/sessions/sinks.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/base64.h"
#include "base/json_text.h"
#include "daemon/protocol.h"
#include "platform/io.h"

namespace tarvic::daemon::sessions {

namespace {

constexpr int SEND_FLAGS = MSG_DONTWAIT | MSG_NOSIGNAL;

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

void SubscriberSink::deliver(std::string_view frames) {
    {
        std::lock_guard lock(m_mutex);
        if (m_finished || m_error != 0) return;
        const std::size_t waiting = m_pending.size() - m_offset;
        if (waiting > 0 && waiting + frames.size() > SINK_CAP) {
            ++m_lagged;
            return;
        }
        if (m_fd < 0 || waiting > 0) {
            m_pending.append(frames);
            return;
        }
        const ssize_t n = ::send(m_fd, frames.data(), frames.size(), SEND_FLAGS);
        if (n == static_cast<ssize_t>(frames.size())) return;
        if (n < 0 && !would_block(errno)) {
            m_error = errno;
        } else {
            m_pending.assign(frames.substr(n < 0 ? 0 : static_cast<std::size_t>(n)));
            m_offset = 0;
        }
    }
    // The stream writes the rest when the socket has room, or ends on the error.
    m_wake->notify();
}

void SubscriberSink::attach(int fd) {
    std::lock_guard lock(m_mutex);
    m_fd = fd;
}

void SubscriberSink::write_pending(bool& drained_below_high) {
    const std::size_t before = m_pending.size() - m_offset;
    while (m_offset < m_pending.size()) {
        const ssize_t n =
            ::send(m_fd, m_pending.data() + m_offset, m_pending.size() - m_offset, SEND_FLAGS);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!would_block(errno)) m_error = errno;
            break;
        }
        m_offset += static_cast<std::size_t>(n);
    }
    const std::size_t after = m_pending.size() - m_offset;
    if (after == 0) {
        // A sink that once held much gives the memory back.
        if (m_pending.capacity() > SINK_HIGH) {
            std::string().swap(m_pending);
        } else {
            m_pending.clear();
        }
        m_offset = 0;
    } else if (m_offset > m_pending.size() / 2) {
        m_pending.erase(0, m_offset);
        m_offset = 0;
    }
    if (after <= SINK_HIGH) m_behind = false;
    drained_below_high = before > SINK_HIGH && after <= SINK_HIGH;
}

bool SubscriberSink::flush() {
    bool room = false;
    bool ok = true;
    {
        std::lock_guard lock(m_mutex);
        if (m_error == 0 && m_fd >= 0 && m_offset < m_pending.size()) write_pending(room);
        ok = m_error == 0;
    }
    if (room) m_flow->notify();
    return ok;
}

bool SubscriberSink::finish() {
    std::string rest;
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        if (m_error != 0) return false;
        rest = m_pending.substr(m_offset);
        std::string().swap(m_pending);
        m_offset = 0;
        fd = m_fd;
    }
    m_flow->notify();
    if (fd < 0 || rest.empty()) return true;
    if (auto sent = platform::send_all(fd, rest); !sent.ok()) {
        std::lock_guard lock(m_mutex);
        m_error = sent.error().value();
        return false;
    }
    return true;
}

bool SubscriberSink::has_pending() const {
    std::lock_guard lock(m_mutex);
    return m_offset < m_pending.size();
}

int SubscriberSink::error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

std::uint64_t SubscriberSink::take_lagged() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_lagged, 0);
}

bool SubscriberSink::drained_and_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed && m_offset == m_pending.size();
}

void SubscriberSink::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake->notify();
}

bool SubscriberSink::over_high() const {
    std::lock_guard lock(m_mutex);
    return !m_behind && !m_finished && m_error == 0 && m_pending.size() - m_offset > SINK_HIGH;
}

void SubscriberSink::leave_behind() {
    std::lock_guard lock(m_mutex);
    if (m_pending.size() - m_offset > SINK_HIGH) m_behind = true;
}

std::size_t begin_event_frame(std::string& out, std::string_view type, std::string_view session_id,
                              std::string_view member) {
    const std::size_t start = out.size();
    out.append(4, '\0');
    out += R"({"type":"SessionEvent","event":{"type":")";
    out += type;
    out += R"(","session_id":)";
    json::append_quoted(out, session_id);
    out += ",\"";
    out += member;
    out += "\":";
    return start;
}

bool finish_event_frame(std::string& out, std::size_t start) {
    out += "}}";
    const std::size_t length = out.size() - start - 4;
    if (length > protocol::MAX_FRAME_SIZE) {
        out.resize(start);
        return false;
    }
    for (std::size_t i = 0; i < 4; ++i) out[start + i] = static_cast<char>(length >> (24 - 8 * i));
    return true;
}

bool data_event_frame(std::string& out, std::string_view session_id, std::string_view bytes) {
    const std::size_t start = begin_event_frame(out, "data", session_id, "data");
    out += '"';
    base64::encode_append(out, bytes);
    out += '"';
    return finish_event_frame(out, start);
}

std::shared_ptr<SubscriberSink> SubscriberSinks::add(
    std::shared_ptr<const platform::Notifier> wake) {
    auto sink = std::make_shared<SubscriberSink>(std::move(wake), m_flow);
    std::lock_guard lock(m_mutex);
    if (m_closed) sink->close();
    m_sinks.push_back(sink);
    return sink;
}

void SubscriberSinks::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (const auto& sink : m_sinks) sink->close();
}

void SubscriberSinks::remove(const std::shared_ptr<SubscriberSink>& sink) {
    std::lock_guard lock(m_mutex);
    std::erase(m_sinks, sink);
}

bool SubscriberSinks::empty() const {
    std::lock_guard lock(m_mutex);
    return m_sinks.empty();
}

void SubscriberSinks::send(types::SessionEvent event) {
    if (empty()) return;
    std::string frame;
    if (!protocol::append_frame(
             frame, protocol::serialize(protocol::response::SessionEvent{std::move(event)}))
             .ok()) {
        return;
    }
    send_frame(frame);
}

void SubscriberSinks::send_frame(std::string_view frame) {
    // Delivered under the list's lock (a sink's lock nests inside it, as in any_over_high): a
    // delivery never waits, and a copy of the list would cost every chunk an allocation.
    std::lock_guard lock(m_mutex);
    for (const auto& sink : m_sinks) sink->deliver(frame);
}

bool SubscriberSinks::any_over_high() const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_sinks.begin(), m_sinks.end(),
                       [](const auto& sink) { return sink->over_high(); });
}

void SubscriberSinks::leave_behind_over_high() {
    std::lock_guard lock(m_mutex);
    for (const auto& sink : m_sinks) sink->leave_behind();
}

}  // namespace tarvic::daemon::sessions

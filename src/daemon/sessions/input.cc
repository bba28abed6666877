// The session's waiting input and its non-blocking writes.
#include "daemon/sessions/input.h"

#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "platform/error.h"

namespace tarvic::daemon::sessions {

namespace {

constexpr std::string_view TARGET = "tarvic_daemon::pty";
constexpr std::string_view WRITE_FAILED = "Failed to write to PTY: ";

// Writes what the terminal takes now: how much, 0 when it takes nothing.
Result<std::size_t, std::error_code> write_some(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        if (errno != EINTR) return err(platform::last_error());
    }
}

Result<void, std::string> failed(const std::error_code& error) {
    return err(std::string(WRITE_FAILED) + error.message());
}

}  // namespace

std::string input_full_error() {
    return std::string(WRITE_FAILED) + "input buffer full (the program is not reading its input)";
}

bool PtyInput::fits(std::size_t bytes) const {
    return bytes <= m_bound && waiting_bytes() + m_reserved <= m_bound - bytes;
}

Result<void, std::string> PtyInput::write(std::string_view bytes, std::size_t reserved) {
    std::lock_guard lock(m_mutex);
    if (m_closed) return failed(platform::errno_code(EIO));
    m_reserved -= std::min(m_reserved, reserved);
    // The terminal may have taken more since the reader last looked.
    if (waiting_bytes() > 0) {
        if (auto done = flush_locked(); !done.ok()) return failed(done.error());
    }
    if (!fits(bytes.size())) return err(input_full_error());
    if (waiting_bytes() == 0) {
        auto taken = write_some(m_master, bytes);
        if (!taken.ok()) return failed(taken.error());
        bytes.remove_prefix(*taken);
        if (bytes.empty()) return Ok{};
        m_pending.clear();
        m_offset = 0;
    }
    m_pending.append(bytes);
    if (!m_waiting.exchange(true, std::memory_order_acq_rel)) m_wake.notify();
    return Ok{};
}

Result<void, std::string> PtyInput::reserve(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    // Nothing waits on a closed terminal: the input is refused where it is written.
    if (m_closed) return Ok{};
    if (!fits(bytes)) return err(input_full_error());
    m_reserved += bytes;
    return Ok{};
}

void PtyInput::release(std::size_t bytes) {
    std::lock_guard lock(m_mutex);
    m_reserved -= std::min(m_reserved, bytes);
}

void PtyInput::flush() {
    std::lock_guard lock(m_mutex);
    const std::size_t before = waiting_bytes();
    if (auto done = flush_locked(); !done.ok()) {
        log::debug(TARGET, "waiting input write failed: {} ({} bytes dropped)",
                   done.error().message(), before);
    }
}

void PtyInput::close() {
    std::lock_guard lock(m_mutex);
    if (waiting_bytes() > 0) {
        log::debug(TARGET, "terminal closed with input waiting ({} bytes dropped)",
                   waiting_bytes());
    }
    drop_waiting();
    std::string().swap(m_pending);
    m_reserved = 0;
    m_closed = true;
}

void PtyInput::drop_waiting() {
    m_pending.clear();
    m_offset = 0;
    m_waiting.store(false, std::memory_order_release);
}

Result<void, std::error_code> PtyInput::flush_locked() {
    auto taken = write_some(m_master, std::string_view(m_pending).substr(m_offset));
    if (!taken.ok()) {
        // Nothing will take it any more.
        drop_waiting();
        return err(taken.error());
    }
    m_offset += *taken;
    if (m_offset == m_pending.size()) {
        drop_waiting();
    } else if (m_offset >= m_pending.size() / 2) {
        // What has been written goes once it is the larger part, so that appends stay cheap.
        m_pending.erase(0, m_offset);
        m_offset = 0;
    }
    return Ok{};
}

}  // namespace tarvic::daemon::sessions

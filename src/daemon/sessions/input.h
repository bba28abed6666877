// A session's input on its way to the pseudo-terminal. The master side is non-blocking: what the
// terminal does not take at once waits here, in order, and is written on as the terminal takes
// more (the reader thread watches for that). A program that does not read its input thus holds
// up neither the command processor nor a request; once INPUT_BACKLOG bytes wait, further input
// is refused. Once the terminal has hung up, nothing waits any more.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.h"
#include "platform/notifier.h"

namespace tarvic::daemon::sessions {

// The most input that may wait for a program: the largest payload of one request fits.
inline constexpr std::size_t INPUT_BACKLOG = 16 * 1024 * 1024;

// "Failed to write to PTY: {}" for input refused because the backlog is full.
std::string input_full_error();

class PtyInput {
  public:
    // `master`: the session's master side, non-blocking, open for as long as this is used.
    // `bound`: the most input that may wait.
    PtyInput(int master, platform::Notifier wake, std::size_t bound = INPUT_BACKLOG)
        : m_master(master), m_wake(std::move(wake)), m_bound(bound) {}

    // Writes `bytes` after the input that waits; refuses all of them with "Failed to write to
    // PTY: {}" when the terminal has failed or they would take the waiting input (with the room
    // set aside) past the bound. `reserved`: room set aside for them by reserve(), which
    // they use up (it is given back whether or not they are written).
    Result<void, std::string> write(std::string_view bytes, std::size_t reserved = 0);
    // Sets room aside for input that is written later; refused as write() refuses.
    Result<void, std::string> reserve(std::size_t bytes);
    // Gives room set aside back unused.
    void release(std::size_t bytes);

    // The reader. Whether input waits for the terminal to take more.
    bool waiting() const { return m_waiting.load(std::memory_order_acquire); }
    // Readable once input has started to wait; clear_wake() after each wake-up.
    int wake_fd() const { return m_wake.fd(); }
    void clear_wake() const { m_wake.clear(); }
    // Writes on what waits, as far as the terminal takes it. When the terminal fails (its
    // program and everything else holding it have gone), what waits is dropped.
    void flush();
    // The reader has stopped: nothing will write on what waits, so it is dropped, its memory
    // given back, and later writes fail as writes to a hung-up terminal do.
    void close();

  private:
    // Under m_mutex.
    std::size_t waiting_bytes() const { return m_pending.size() - m_offset; }
    bool fits(std::size_t bytes) const;
    // Writes from m_offset without blocking; on failure drops what waits.
    Result<void, std::error_code> flush_locked();
    // Nothing waits any more.
    void drop_waiting();

    const int m_master;
    const platform::Notifier m_wake;
    const std::size_t m_bound;
    std::mutex m_mutex;
    // Waiting input from m_offset on.
    std::string m_pending;
    std::size_t m_offset = 0;
    std::size_t m_reserved = 0;
    bool m_closed = false;
    std::atomic<bool> m_waiting{false};
};

}  // namespace tarvic::daemon::sessions

// The file-event channel: the server's own file writes, broadcast to every open event stream.
// It keeps the last 64 events; a stream that falls further behind skips what it missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tarvic::dev {

enum class FileEventKind { Write, Upload };

struct FileEvent {
    FileEventKind kind = FileEventKind::Write;
    std::string path;
};

// {"kind":"write","path":"docs/a.md"}: compact, "kind" first.
std::string to_json_text(const FileEvent& event);

class FileEventChannel {
  public:
    static constexpr std::size_t CAPACITY = 64;

    // A stream's place in the channel; only events sent after it was made reach it.
    class Receiver {
      public:
        explicit Receiver(FileEventChannel& channel);
        ~Receiver();
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;

        enum class Outcome { Event, Timeout, Closed };
        // Waits until the next event (its JSON text in `event`), the deadline or the channel's
        // close. Events still held are delivered before the close is seen, not after cancel().
        Outcome next(std::chrono::steady_clock::time_point deadline, std::string& event);
        // From any thread: this receiver's next() returns Closed from now on, a waiting one too.
        void cancel();

      private:
        FileEventChannel& m_channel;
        std::uint64_t m_cursor;
        bool m_cancelled = false;
    };

    // Never waits; with no receiver the event is dropped.
    void send(const FileEvent& event);
    // Ends every stream; later receivers see the close at once.
    void close();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_ring;
    std::uint64_t m_next = 0;
    std::size_t m_receivers = 0;
    bool m_closed = false;
};

}  // namespace tarvic::dev

// Where the dev server's connections wait while they hold no worker: one thread watches every
// connection that is still sending a request head (the first, or the next one on a kept-alive
// connection), and hands a connection to a worker only once its head is complete (a worker that
// just answered keeps a connection whose next head follows within FOLLOW_UP). A head must be
// complete within HEAD_DEADLINE of the connection's arrival (or of its previous answer): a client
// that trickles its bytes is answered 408 and closed then. A head that breaks HTTP/1.1's framing
// (dev/request_head.h) is answered 400 (501 for a transfer coding the server does not decode) and
// the connection closed as soon as the fault arrives. When every worker is busy, the request is
// answered 503 and the connection closed at once. Connections are closed after their final
// answer by sending nothing more and reading what still comes for a moment, so that a client
// whose unread bytes remain does not lose the answer to a reset.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dev/request_head.h"

namespace tarvic::dev::transport {

using Clock = std::chrono::steady_clock;

// One client connection: the lobby's while it waits, a worker's while its request is served.
struct Connection {
    Connection(int fd, std::uint64_t id, std::size_t head_limit);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    const std::uint64_t id;
    // Bytes received and not read yet: the request's head (head_length bytes) first, then
    // whatever the client sent after it.
    std::string received;
    std::size_t head_length = 0;
    // The request's body comes in chunks, which the worker decodes itself.
    bool chunked = false;
    // Set once the client closed its side while a worker served the connection (see watch()).
    std::atomic<bool> peer_gone{false};

    // The lobby's own: where the head ends, what the connection waits for, and until when.
    RequestHeadScanner scanner;
    enum class Phase { Idle, Head, Closing } phase = Phase::Head;
    Clock::time_point head_deadline;
    Clock::time_point deadline;
};

class Lobby {
  public:
    static constexpr auto HEAD_DEADLINE = std::chrono::seconds(10);
    static constexpr std::size_t HEAD_LIMIT = 64 * 1024;
    // Workers are made as requests need them, up to this many, and kept until the lobby stops.
    // Each event stream holds one for as long as it runs.
    static constexpr std::size_t MAX_WORKERS = 512;
    // How long a worker that just answered waits for the connection's next request before the
    // lobby takes the connection: requests that follow one another at once (a page loading, a
    // client sending them together) skip the hand-over.
    static constexpr auto FOLLOW_UP = std::chrono::milliseconds(5);

    // Runs on a worker, the connection's head complete at the front of its received bytes;
    // returns whether the connection takes another request.
    using Serve = std::function<bool(Connection&)>;

    // IDLE: how long a kept-alive connection may wait before its next request starts. Starts
    // the lobby's thread (std::system_error when it cannot).
    Lobby(Clock::duration idle, Serve serve);
    ~Lobby();
    Lobby(const Lobby&) = delete;
    Lobby& operator=(const Lobby&) = delete;

    // A connection just accepted (close-on-exec, blocking); never waits.
    void adopt(int fd);
    // Closes every connection that waits, lets each request being served finish (its connection
    // is then closed) and returns once the workers have ended.
    void stop();
    // A descriptor that turns readable, for good, as stop() begins: a worker waiting on its
    // client polls it too, so that a request still arriving or an answer the client does not
    // take holds the stop up no longer than the worker allows.
    int stop_signal() const { return m_stopped; }

    // GONE runs on the lobby's thread once the client of CONNECTION, which a worker serves,
    // closes its side (a stream's client that left). Returns the watch for unwatch(), after
    // which GONE neither runs nor will.
    std::uint64_t watch(Connection& connection, std::function<void()> gone);
    void unwatch(std::uint64_t watch, Connection& connection);

  private:
    class Workers;

    void run();
    void take_arrivals();
    void welcome(std::unique_ptr<Connection> connection, bool kept, Clock::time_point now);
    void on_readable(Connection& connection);
    void take_head(Connection& connection);
    void on_watch(std::uint64_t watch);
    void dispatch(Connection& connection);
    void answer_and_close(Connection& connection, std::string_view answer);
    void close_gently(std::unique_ptr<Connection> connection);
    void expire(Clock::time_point now);
    void arm(Connection& connection, Clock::time_point deadline);
    void forget(Connection& connection);
    void listen_to(Connection& connection);
    void finished(std::unique_ptr<Connection> connection, bool keep);
    bool next_head_follows(Connection& connection, bool& keep);
    void wake();

    const Clock::duration m_idle;
    const Serve m_serve;
    int m_epoll = -1;
    int m_wake = -1;
    int m_stopped = -1;
    std::atomic<bool> m_stopping{false};

    // Handed over by the listener and the workers, taken by the lobby's thread.
    std::mutex m_arrivals_mutex;
    std::vector<int> m_accepted;
    std::vector<std::pair<std::unique_ptr<Connection>, bool>> m_returned;
    bool m_closed = false;

    // The lobby's thread alone.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> m_waiting;
    std::set<std::pair<Clock::time_point, std::uint64_t>> m_deadlines;
    std::uint64_t m_next_id = 0;
    std::vector<char> m_scratch;

    std::mutex m_watch_mutex;
    std::unordered_map<std::uint64_t, std::pair<Connection*, std::function<void()>>> m_watches;
    std::uint64_t m_next_watch = 0;

    std::unique_ptr<Workers> m_workers;
    std::thread m_thread;
};

}  // namespace tarvic::dev::transport

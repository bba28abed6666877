// The lobby's thread (an epoll loop over the waiting connections, their deadlines and the watched
// ones) and its workers.
#include "dev/module/lobby.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvic::dev::transport {
namespace {

// The epoll keys: the wake-up, a waiting connection's id, a watch (its own number space).
constexpr std::uint64_t WAKE_KEY = 0;
constexpr std::uint64_t WATCH_BIT = std::uint64_t{1} << 63;
// How long a connection closed after its final answer is read from before it is let go.
constexpr auto LINGER = std::chrono::seconds(2);
constexpr std::size_t READ_CHUNK = 16 * 1024;

std::string error_answer(std::string_view status, std::string_view message) {
    const std::string body = "{\"error\":\"" + std::string(message) + "\"}";
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string& busy_answer() {
    static const std::string text = error_answer("503 Service Unavailable", "Server busy");
    return text;
}

const std::string& late_answer() {
    static const std::string text =
        error_answer("408 Request Timeout", "Request headers not received in time");
    return text;
}

std::string refusal_answer(int status, std::string_view message) {
    return error_answer(status == 501 ? "501 Not Implemented" : "400 Bad Request", message);
}

const std::string& large_answer() {
    static const std::string text =
        error_answer("431 Request Header Fields Too Large", "Request headers too large");
    return text;
}

// With the connection's head complete: takes its length and framing, or why it is refused.
HeadCheck take_framing(Connection& connection) {
    connection.head_length = connection.scanner.length();
    const HeadCheck check =
        check_head(std::string_view(connection.received).substr(0, connection.head_length));
    connection.chunked = check.chunked;
    return check;
}

}  // namespace

Connection::Connection(int fd, std::uint64_t id, std::size_t head_limit)
    : fd(fd), id(id), scanner(head_limit) {}

Connection::~Connection() { ::close(fd); }

// Threads made as requests need them, up to MAX_WORKERS; a request that finds none idle and no
// room for another is given back.
class Lobby::Workers {
  public:
    explicit Workers(std::function<void(std::unique_ptr<Connection>)> run)
        : m_run(std::move(run)) {}

    std::unique_ptr<Connection> offer(std::unique_ptr<Connection> connection) {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return connection;
        if (m_idle <= m_jobs.size()) {
            if (m_threads.size() >= MAX_WORKERS) return connection;
            try {
                m_threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                return connection;
            }
        }
        m_jobs.push_back(std::move(connection));
        m_ready.notify_one();
        return nullptr;
    }

    // The requests handed over are served; then the threads end.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads) thread.join();
        m_threads.clear();
    }

  private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty()) return;
            std::unique_ptr<Connection> connection = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            m_run(std::move(connection));
            lock.lock();
        }
    }

    const std::function<void(std::unique_ptr<Connection>)> m_run;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<Connection>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

Lobby::Lobby(Clock::duration idle, Serve serve)
    : m_idle(idle), m_serve(std::move(serve)), m_scratch(READ_CHUNK) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_stopped = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_epoll < 0 || m_wake < 0 || m_stopped < 0) {
        const int error = errno;
        for (const int fd : {m_epoll, m_wake, m_stopped}) {
            if (fd >= 0) ::close(fd);
        }
        throw std::system_error(error, std::generic_category(), "lobby");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_KEY;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event);
    m_workers = std::make_unique<Workers>([this](std::unique_ptr<Connection> connection) {
        bool keep = m_serve(*connection);
        while (keep && next_head_follows(*connection, keep)) keep = m_serve(*connection);
        finished(std::move(connection), keep);
    });
    m_thread = std::thread([this] { run(); });
}

Lobby::~Lobby() {
    stop();
    ::close(m_stopped);
    ::close(m_wake);
    ::close(m_epoll);
}

void Lobby::adopt(int fd) {
    // Left blocking: every read and write of the lobby and the workers says when not to wait.
    {
        std::lock_guard lock(m_arrivals_mutex);
        if (!m_closed) {
            m_accepted.push_back(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    wake();
}

void Lobby::finished(std::unique_ptr<Connection> connection, bool keep) {
    {
        std::lock_guard lock(m_arrivals_mutex);
        if (m_closed) return;  // the connection closes as it goes
        m_returned.emplace_back(std::move(connection), keep);
    }
    wake();
}

void Lobby::stop() {
    if (m_stopping.exchange(true)) return;
    // Never read: readable from now on for every worker that waits on its connection.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopped, &one, sizeof one);
    wake();
    if (m_thread.joinable()) m_thread.join();
    m_workers->stop();
}

std::uint64_t Lobby::watch(Connection& connection, std::function<void()> gone) {
    std::lock_guard lock(m_watch_mutex);
    const std::uint64_t key = WATCH_BIT | ++m_next_watch;
    m_watches.emplace(key, std::make_pair(&connection, std::move(gone)));
    // The client's close (or a reset), once: whatever else it sends waits for the worker.
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = key;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event);
    return key;
}

void Lobby::unwatch(std::uint64_t watch, Connection& connection) {
    std::lock_guard lock(m_watch_mutex);
    if (m_watches.erase(watch) != 0) ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
}

void Lobby::on_watch(std::uint64_t watch) {
    std::lock_guard lock(m_watch_mutex);
    auto found = m_watches.find(watch);
    if (found == m_watches.end()) return;
    found->second.first->peer_gone = true;
    found->second.second();
}

// On a worker, after an answer: whether the connection's next head arrives whole within
// FOLLOW_UP (then at the front of its received bytes). KEEP turns false when the client closed.
bool Lobby::next_head_follows(Connection& connection, bool& keep) {
    connection.scanner = RequestHeadScanner(HEAD_LIMIT);
    const Clock::time_point until = Clock::now() + FOLLOW_UP;
    char chunk[READ_CHUNK];
    for (;;) {
        switch (connection.scanner.scan(connection.received)) {
            case RequestHeadScanner::State::Complete:
                // A head to refuse is the lobby's to answer.
                return take_framing(connection).status == 0;
            case RequestHeadScanner::State::Incomplete:
                break;
            default:
                return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (m_stopping || left.count() <= 0 || connection.received.size() >= HEAD_LIMIT) {
            return false;
        }
        pollfd entry{connection.fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t got = ::recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            keep = false;
            return false;
        }
        if (got > 0) connection.received.append(chunk, static_cast<std::size_t>(got));
    }
}

void Lobby::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}

void Lobby::run() {
    epoll_event events[64];
    while (!m_stopping) {
        int timeout = -1;
        if (!m_deadlines.empty()) {
            const auto left = m_deadlines.begin()->first - Clock::now();
            // Rounded up: woken before the deadline, the loop would only wait again.
            timeout =
                left <= Clock::duration::zero()
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        const int count = ::epoll_wait(m_epoll, events, 64, timeout);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == WAKE_KEY) {
                std::uint64_t ignored;
                [[maybe_unused]] const ssize_t read = ::read(m_wake, &ignored, sizeof ignored);
                take_arrivals();
            } else if ((key & WATCH_BIT) != 0) {
                on_watch(key);
            } else if (auto found = m_waiting.find(key); found != m_waiting.end()) {
                on_readable(*found->second);
            }
        }
        expire(Clock::now());
    }
    // Stopping: no request of the waiting connections has reached a worker.
    std::lock_guard lock(m_arrivals_mutex);
    m_closed = true;
    for (int fd : m_accepted) ::close(fd);
    m_accepted.clear();
    m_returned.clear();
    m_waiting.clear();
    m_deadlines.clear();
}

void Lobby::take_arrivals() {
    std::vector<int> accepted;
    std::vector<std::pair<std::unique_ptr<Connection>, bool>> returned;
    {
        std::lock_guard lock(m_arrivals_mutex);
        accepted.swap(m_accepted);
        returned.swap(m_returned);
    }
    const Clock::time_point now = Clock::now();
    for (int fd : accepted) {
        welcome(std::make_unique<Connection>(fd, ++m_next_id, HEAD_LIMIT), false, now);
    }
    for (auto& [connection, keep] : returned) {
        if (!keep) {
            close_gently(std::move(connection));
            continue;
        }
        connection->scanner = RequestHeadScanner(HEAD_LIMIT);
        connection->head_length = 0;
        welcome(std::move(connection), true, now);
    }
}

// A connection that waits for its next head: for HEAD_DEADLINE, and when it was kept alive after
// an answer, for at most the idle time before the first byte.
void Lobby::welcome(std::unique_ptr<Connection> connection, bool kept, Clock::time_point now) {
    Connection& waiting = *connection;
    m_waiting.emplace(waiting.id, std::move(connection));
    listen_to(waiting);
    waiting.head_deadline = now + HEAD_DEADLINE;
    if (kept && waiting.received.empty()) {
        waiting.phase = Connection::Phase::Idle;
        arm(waiting, now + m_idle);
        return;
    }
    waiting.phase = Connection::Phase::Head;
    arm(waiting, waiting.head_deadline);
    // Bytes sent together with the previous request may hold the next head already.
    if (!waiting.received.empty()) take_head(waiting);
}

void Lobby::take_head(Connection& connection) {
    switch (connection.scanner.scan(connection.received)) {
        case RequestHeadScanner::State::Complete:
            if (const HeadCheck check = take_framing(connection); check.status != 0) {
                answer_and_close(connection, refusal_answer(check.status, check.message));
                return;
            }
            dispatch(connection);
            return;
        case RequestHeadScanner::State::TooLarge:
            answer_and_close(connection, large_answer());
            return;
        case RequestHeadScanner::State::Malformed:
            answer_and_close(connection, refusal_answer(400, connection.scanner.fault()));
            return;
        case RequestHeadScanner::State::Incomplete:
            return;
    }
}

void Lobby::listen_to(Connection& connection) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = connection.id;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection.fd, &event) != 0 && errno == EEXIST) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.fd, &event);
    }
}

void Lobby::on_readable(Connection& connection) {
    const ssize_t got = ::recv(connection.fd, m_scratch.data(), m_scratch.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
        // The client closed (or reset) before a request was complete: nothing to answer.
        forget(connection);
        return;
    }
    if (connection.phase == Connection::Phase::Closing) return;  // read and dropped
    if (connection.phase == Connection::Phase::Idle) {
        connection.phase = Connection::Phase::Head;
        arm(connection, connection.head_deadline);
    }
    connection.received.append(m_scratch.data(), static_cast<std::size_t>(got));
    take_head(connection);
}

void Lobby::dispatch(Connection& connection) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection.fd, nullptr);
    m_deadlines.erase({connection.deadline, connection.id});
    auto found = m_waiting.find(connection.id);
    std::unique_ptr<Connection> refused = m_workers->offer(std::move(found->second));
    if (refused == nullptr) {
        m_waiting.erase(found);
        return;
    }
    found->second = std::move(refused);
    listen_to(connection);
    answer_and_close(connection, busy_answer());
}

// The final answer, sent whole or not at all (nothing else is on its way to the client: the
// connection waits between requests); then the connection closes gently.
void Lobby::answer_and_close(Connection& connection, std::string_view answer) {
    [[maybe_unused]] const ssize_t sent =
        ::send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(connection.fd, SHUT_WR);
    connection.phase = Connection::Phase::Closing;
    connection.received.clear();
    arm(connection, Clock::now() + LINGER);
}

void Lobby::close_gently(std::unique_ptr<Connection> connection) {
    if (connection->peer_gone) return;
    ::shutdown(connection->fd, SHUT_WR);
    connection->phase = Connection::Phase::Closing;
    connection->received.clear();
    Connection& closing = *connection;
    m_waiting.emplace(closing.id, std::move(connection));
    listen_to(closing);
    arm(closing, Clock::now() + LINGER);
}

void Lobby::expire(Clock::time_point now) {
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        auto found = m_waiting.find(m_deadlines.begin()->second);
        m_deadlines.erase(m_deadlines.begin());
        if (found == m_waiting.end()) continue;
        Connection& connection = *found->second;
        connection.deadline = {};
        if (connection.phase == Connection::Phase::Head && !connection.received.empty()) {
            answer_and_close(connection, late_answer());
        } else {
            forget(connection);
        }
    }
}

void Lobby::arm(Connection& connection, Clock::time_point deadline) {
    m_deadlines.erase({connection.deadline, connection.id});
    connection.deadline = deadline;
    m_deadlines.emplace(deadline, connection.id);
}

// Closes the connection (which leaves the epoll set with its descriptor).
void Lobby::forget(Connection& connection) {
    m_deadlines.erase({connection.deadline, connection.id});
    m_waiting.erase(connection.id);
}

}  // namespace tarvic::dev::transport

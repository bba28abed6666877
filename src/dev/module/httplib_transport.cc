// The dev server's HTTP transport on cpp-httplib, built as the module tarvic-http.so (see
// dev/http_module.h): connections, workers, keep-alive and chunked streams here; the Host and
// origin checks, the routes and the handlers in the program, reached through the host callbacks.
// The library parses and answers requests; the connections are taken by the listener
// (module/listener.h) and kept by the lobby (module/lobby.h), which gives a connection a worker
// only once its request's head has arrived.
#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/chunked_body.h"
#include "dev/form_type.h"
#include "dev/http_module.h"
#include "dev/module/listener.h"
#include "dev/module/lobby.h"

namespace {

using tarvic::dev::transport::Connection;
using tarvic::dev::transport::Listener;
using tarvic::dev::transport::Lobby;

class ConnectionStream;

// The request this thread serves: its connection, for the streams its handler starts, and its
// stream, which holds the body's limit.
struct Serving {
    Connection* connection = nullptr;
    ConnectionStream* stream = nullptr;
};
thread_local Serving t_serving;

using Clock = std::chrono::steady_clock;

// A request is read whole within this long of a worker taking it, however its bytes trickle in:
// its head had its own deadline in the lobby, and a body sent a byte at a time must not hold the
// worker for longer than a head could.
constexpr auto REQUEST_READ_LIMIT = std::chrono::seconds(10);

// Once the server stops, an answer the client does not take is given this long to go out.
constexpr auto STOP_GRACE = std::chrono::seconds(2);

enum class Wait { Ready, TimedOut, Stopped };

// Waits until FD is ready for EVENTS or SECONDS pass, never past DEADLINE, and only while STOP
// (when given) is not readable; FD's readiness comes first.
Wait wait_for(int fd, short events, time_t seconds,
              Clock::time_point deadline = Clock::time_point::max(), int stop = -1) {
    pollfd entries[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    const nfds_t count = stop >= 0 ? 2 : 1;
    const auto until = std::min(deadline, Clock::now() + std::chrono::seconds(seconds));
    int result;
    do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        result = ::poll(entries, count, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    } while (result < 0 && errno == EINTR);
    if (result > 0 && entries[0].revents != 0) return Wait::Ready;
    return result > 0 ? Wait::Stopped : Wait::TimedOut;
}

// How much of a request's body is read, and the answer to one that goes beyond (the library's
// own when STATUS is 0).
struct BodyLimit {
    std::size_t bytes;
    int status = 0;
    std::string body;
    std::string content_type;

    void refuse(httplib::Response& res) const {
        res.status = status;
        res.set_content(body, content_type);
    }
};

// The library reads a request line only with one of these methods and answers 400 to any other
// before the program sees the request; the scanner let through only a token as the method.
bool library_method(std::string_view method) {
    static constexpr std::string_view KNOWN[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                 "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    return std::find(std::begin(KNOWN), std::end(KNOWN), method) != std::end(KNOWN);
}

// What the library is shown in place of a method it does not know: one it treats as it treats an
// unknown one (no body expected, no handler), so that the program's checks answer the request by
// its own method.
constexpr std::string_view STAND_IN_METHOD = "TRACE";

// A served connection as the library reads and writes it: the bytes the lobby received first,
// then the socket, each wait bounded by the server's read or write time-out. Once the server
// stops, a wait for more of the request ends at once (a request that has not arrived whole is
// closed), and the answer has STOP_GRACE left to go out. A method the library
// does not know is shown to it as STAND_IN_METHOD and kept for the program. A chunked body is
// decoded here, and the library given it again as plain chunks, or a read error (which it
// answers 400, and the error handler turns into the limit's answer where the body went beyond
// the limit) where the body breaks the chunked syntax or goes beyond the request's limit.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(Connection& connection, time_t read_timeout, time_t write_timeout,
                     std::size_t body_limit, int stop_signal)
        : m_connection(connection),
          m_read_timeout(read_timeout),
          m_write_timeout(write_timeout),
          m_stop_signal(stop_signal),
          m_limit{body_limit, 0, {}, {}} {
        // The head is at the front of the received bytes, its request line a token and a space.
        const std::string_view received = m_connection.received;
        const std::string_view method = received.substr(0, received.find(' '));
        if (library_method(method)) return;
        m_method = method;
        m_offset = method.size();
        m_stand_in = STAND_IN_METHOD;
    }

    // The request's method as sent when the library was shown another; empty otherwise.
    const std::string& method() const { return m_method; }

    // Before the body is read.
    void limit_body(BodyLimit limit) { m_limit = std::move(limit); }
    const BodyLimit& body_limit() const { return m_limit; }
    // Whether reading the body stopped at its limit, with the limit's own answer.
    bool body_refused() const {
        return m_limit.status != 0 && m_chunks &&
               m_chunks->state() == tarvic::dev::ChunkedDecoder::State::TooLarge;
    }

    // For a request that takes no body, before anything is done: its chunked body read to the
    // end, which with no room for data is its first chunk-size line, unless that is the last
    // chunk's and a trailer follows. Whether it is an empty body (the library then reads its
    // last chunk, if it reads the body at all).
    bool read_empty_body() {
        for (;;) {
            if (!decode_more()) return false;
            if (m_chunks->state() == tarvic::dev::ChunkedDecoder::State::Done) return true;
        }
    }

    bool is_readable() const override {
        return !m_stand_in.empty() || m_offset < m_connection.received.size() ||
               m_plain_offset < m_plain.size() || readable();
    }

    // Ready for writing, and the client has not left (it may have sent more: that waits).
    bool is_writable() const override {
        if (m_connection.peer_gone || !writable()) return false;
        if (wait_for(m_connection.fd, POLLIN, 0) != Wait::Ready) return true;
        char byte;
        return ::recv(m_connection.fd, &byte, 1, MSG_PEEK) > 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (m_connection.chunked && m_offset >= m_connection.head_length) {
            return read_plain_chunks(ptr, size);
        }
        return read_raw(ptr, size);
    }

    // What the socket takes now, else once it is writable.
    ssize_t write(const char* ptr, size_t size) override {
        for (;;) {
            const ssize_t sent = ::send(m_connection.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent >= 0) return sent;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !writable()) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getpeername, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(::getsockname, ip, port);
    }

    socket_t socket() const override { return m_connection.fd; }

    // Bytes the library read: from what the lobby received, and from the socket after them.
    std::size_t buffered_read() const { return m_offset; }
    std::size_t read_in_all() const { return m_offset + m_direct; }

  private:
    // The stand-in method, the received bytes after the method it stands for, then the socket's
    // (only the head, when a chunked body follows).
    ssize_t read_raw(char* ptr, size_t size) {
        if (!m_stand_in.empty() && size > 0) {
            const std::size_t count = std::min(size, m_stand_in.size());
            std::memcpy(ptr, m_stand_in.data(), count);
            m_stand_in.remove_prefix(count);
            return static_cast<ssize_t>(count);
        }
        const std::string& received = m_connection.received;
        if (m_connection.chunked) size = std::min(size, m_connection.head_length - m_offset);
        if (m_offset < received.size()) {
            const std::size_t count = std::min(size, received.size() - m_offset);
            std::memcpy(ptr, received.data() + m_offset, count);
            m_offset += count;
            return static_cast<ssize_t>(count);
        }
        return read_socket(ptr, size);
    }

    bool readable() const {
        return wait_for(m_connection.fd, POLLIN, m_read_timeout, m_read_deadline, m_stop_signal) ==
               Wait::Ready;
    }

    bool writable() const {
        if (!m_stop_deadline) {
            const Wait wait = wait_for(m_connection.fd, POLLOUT, m_write_timeout,
                                       Clock::time_point::max(), m_stop_signal);
            if (wait != Wait::Stopped) return wait == Wait::Ready;
            m_stop_deadline = Clock::now() + STOP_GRACE;
        }
        return wait_for(m_connection.fd, POLLOUT, m_write_timeout, *m_stop_deadline) == Wait::Ready;
    }

    ssize_t read_socket(char* ptr, size_t size) {
        for (;;) {
            if (!readable()) return -1;
            const ssize_t got = ::recv(m_connection.fd, ptr, size, MSG_DONTWAIT);
            if (got >= 0) {
                m_direct += static_cast<std::size_t>(got);
                return got;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
    }

    // The decoded body as one chunk per piece that arrived, then the last chunk.
    ssize_t read_plain_chunks(char* ptr, size_t size) {
        while (m_plain_offset == m_plain.size()) {
            if (m_chunks && m_chunks->state() != tarvic::dev::ChunkedDecoder::State::More) {
                return -1;
            }
            if (!decode_more()) return -1;
        }
        const std::size_t count = std::min(size, m_plain.size() - m_plain_offset);
        std::memcpy(ptr, m_plain.data() + m_plain_offset, count);
        m_plain_offset += count;
        return static_cast<ssize_t>(count);
    }

    // The next piece of the raw body through the decoder; false when it cannot be read or is
    // refused. The decoder takes the limit the body has when its reading starts.
    bool decode_more() {
        if (!m_chunks) m_chunks.emplace(m_limit.bytes, Lobby::HEAD_LIMIT);
        char chunk[16 * 1024];
        std::string_view raw;
        const std::string& received = m_connection.received;
        if (m_offset < received.size()) {
            raw = std::string_view(received).substr(m_offset);
        } else {
            const ssize_t got = read_socket(chunk, sizeof chunk);
            if (got <= 0) return false;
            raw = std::string_view(chunk, static_cast<std::size_t>(got));
        }
        std::string data;
        std::size_t used = 0;
        const auto state = m_chunks->feed(raw, data, used);
        if (m_offset < received.size()) m_offset += used;
        using State = tarvic::dev::ChunkedDecoder::State;
        if (state == State::Malformed || state == State::TooLarge) return false;
        m_plain.clear();
        m_plain_offset = 0;
        if (!data.empty()) {
            char size[20];
            const int length = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            m_plain.append(size, static_cast<std::size_t>(length)).append(data).append("\r\n");
        }
        if (state == State::Done) m_plain.append("0\r\n\r\n");
        return true;
    }

    template <class Ask>
    void address_of(Ask ask, std::string& ip, int& port) const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        char text[INET_ADDRSTRLEN] = "";
        if (ask(m_connection.fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET) {
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            port = ntohs(address.sin_port);
        }
        ip = text;
    }

    Connection& m_connection;
    const time_t m_read_timeout;
    const time_t m_write_timeout;
    const int m_stop_signal;
    // Set once a wait to write saw the server stop.
    mutable std::optional<Clock::time_point> m_stop_deadline;
    const Clock::time_point m_read_deadline = Clock::now() + REQUEST_READ_LIMIT;
    // Where the library reads in the received bytes: after the method a stand-in replaces.
    std::size_t m_offset = 0;
    std::size_t m_direct = 0;
    std::string m_method;
    std::string_view m_stand_in;
    BodyLimit m_limit;
    std::optional<tarvic::dev::ChunkedDecoder> m_chunks;
    std::string m_plain;
    std::size_t m_plain_offset = 0;
};

// The body's length the head announces: 0 without Content-Length, none with Transfer-Encoding (a
// chunked body's end is the library's to find). The head check let through only digits, the
// same number on every Content-Length line; one too large to hold is the largest there is.
std::optional<std::uint64_t> announced_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return std::nullopt;
    if (!req.has_header("Content-Length")) return 0;
    const std::string value = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    return error == std::errc() ? length : std::numeric_limits<std::uint64_t>::max();
}

// The library's server on the listener's and the lobby's connections: the listener hands each
// accepted connection to the lobby, and the lobby's workers serve its requests through
// serve_request(). The library's own listening loop is not used.
class LoopbackServer : public httplib::Server {
  public:
    explicit LoopbackServer(const tarvic_http_host* host)
        : m_listener([host](int error) { host->accept_failed(host->context, error); }) {}
    ~LoopbackServer() override { close_listener(); }

    // The library listens with a backlog of 5, which a page opening many event streams at once
    // overflows; the server's socket is reachable from a subclass only.
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }

    Lobby* lobby() const { return m_lobby; }

    // Serves until stop(); false when serving could not start or go on.
    bool serve() {
        bool served = false;
        {
            Lobby lobby(std::chrono::seconds(keep_alive_timeout_sec_),
                        [this](Connection& connection) { return serve_request(connection); });
            m_lobby = &lobby;
            served = m_listener.run(svr_sock_, [&lobby](int fd) { lobby.adopt(fd); });
            // No new connection: the waiting ones are refused as the lobby stops.
            close_listener();
        }
        m_lobby = nullptr;
        return served;
    }

    void stop() { m_listener.stop(); }

    // One request of the connection; whether the connection takes another: only when the
    // library read exactly the announced request (a body left unread would be taken for the
    // next request), the client neither asked to close nor left, and the server runs.
    bool serve_request(Connection& connection) {
        ConnectionStream stream(connection, read_timeout_sec_, write_timeout_sec_,
                                payload_max_length_, m_lobby->stop_signal());
        const bool closing = m_listener.stopping();
        bool closed = false;
        std::optional<std::uint64_t> body;
        bool served = false;
        t_serving = {&connection, &stream};
        try {
            served = process_request(stream, closing, closed,
                                     [&](httplib::Request& req) { body = announced_body(req); });
        } catch (...) {
            served = false;
        }
        t_serving = {};
        connection.received.erase(0, stream.buffered_read());
        return served && !closed && !closing && !connection.peer_gone && body &&
               stream.read_in_all() - connection.head_length == *body;
    }

  private:
    void close_listener() {
        const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
        if (sock != INVALID_SOCKET) ::close(sock);
    }

    Listener m_listener;
    Lobby* m_lobby = nullptr;
};

tarvic_http_text text_of(const std::string& text) { return {text.data(), text.size()}; }

std::string string_of(tarvic_http_text text) { return std::string(text.data, text.size); }

// A request as the host sees it; points into the library's request, which must outlive it.
class RequestView {
  public:
    RequestView(const httplib::Request& req, bool with_body)
        : m_path(req.target.substr(0, req.target.find('?'))) {
        for (const auto& [name, value] : req.headers) {
            m_headers.push_back({text_of(name), text_of(value)});
        }
        for (const auto& [key, value] : req.params)
            m_query.push_back({text_of(key), text_of(value)});
        const bool stood_in = t_serving.stream != nullptr && !t_serving.stream->method().empty();
        m_request.method = stood_in ? text_of(t_serving.stream->method()) : text_of(req.method);
        m_request.path = text_of(m_path);
        m_request.headers = m_headers.data();
        m_request.header_count = m_headers.size();
        m_request.query = m_query.data();
        m_request.query_count = m_query.size();
        if (!with_body) return;
        m_request.body = text_of(req.body);
        for (const auto& [name, part] : req.files) {
            m_parts.push_back({text_of(name), text_of(part.content_type), text_of(part.content)});
        }
        m_request.parts = m_parts.data();
        m_request.part_count = m_parts.size();
    }

    const tarvic_http_request* get() const { return &m_request; }

  private:
    std::string m_path;
    std::vector<tarvic_http_pair> m_headers;
    std::vector<tarvic_http_pair> m_query;
    std::vector<tarvic_http_part> m_parts;
    tarvic_http_request m_request{};
};

// The host's stream, ended when the last copy of the library's content provider goes. While it
// lives, the lobby watches its connection and tells the host when the client leaves.
struct Stream {
    Stream(const tarvic_http_host* host, void* stream, Lobby* lobby, Connection* connection)
        : host(host), stream(stream), lobby(lobby), connection(connection) {
        if (lobby != nullptr && connection != nullptr) {
            watch = lobby->watch(*connection, [host, stream] { host->stream_cancel(stream); });
        }
    }
    ~Stream() {
        if (watch != 0) lobby->unwatch(watch, *connection);
        host->stream_end(stream);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const tarvic_http_host* host;
    void* stream;
    Lobby* lobby;
    Connection* connection;
    std::uint64_t watch = 0;
};

}  // namespace

struct tarvic_http_answer {
    httplib::Response* response;
    const tarvic_http_host* host;
    LoopbackServer* server;
};

struct tarvic_http_sink {
    httplib::DataSink* sink;
    bool failed;
};

struct tarvic_http_server {
    const tarvic_http_host* host;
    LoopbackServer server;
};

namespace {

// A multipart form's Content-Type as the library's form parser reads it: the library takes for
// the boundary whatever follows the first "boundary=" in the field, wherever that stands, so the
// boundary the program's check read is all the parser is given.
void plain_form_type(httplib::Request& req) {
    if (!req.has_header("Content-Type")) return;
    const auto boundary = tarvic::dev::multipart_boundary(req.get_header_value("Content-Type"));
    if (!boundary) return;
    req.headers.erase("Content-Type");
    req.set_header("Content-Type", tarvic::dev::plain_form_type(*boundary));
}

// Before the request's body is read: the program's checks, then the body's limit. The request is
// the library's own, not const to it. Before "100 Continue" (`may_read` false) nothing of the body
// has been sent, so a chunked one is left to the check made when it arrives.
httplib::Server::HandlerResponse check_request(tarvic_http_server& made, httplib::Request& req,
                                               httplib::Response& res, bool may_read = true) {
    // A request with neither Content-Length nor Transfer-Encoding has no body; the library would
    // read one until the connection closes.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        req.set_header("Content-Length", "0");
    }
    const RequestView view(req, false);
    tarvic_http_answer answer{&res, made.host, &made.server};
    const std::optional<std::uint64_t> body = announced_body(req);
    bool handled = made.host->check(made.host->context, view.get(), &answer) != 0;
    if (!handled) plain_form_type(req);
    ConnectionStream& stream = *t_serving.stream;
    const BodyLimit& limit = stream.body_limit();
    if (!handled && body && *body > limit.bytes && limit.status != 0) {
        limit.refuse(res);
        handled = true;
    }
    // A chunked body where none is taken: its first chunk-size line decides, before the handler
    // runs, whatever the library would read of it for the request's method.
    if (!handled && may_read && !body && limit.bytes == 0 && !stream.read_empty_body()) {
        if (stream.body_refused()) {
            limit.refuse(res);
        } else {
            res.status = 400;
        }
        handled = true;
    }
    // Answered before the body was read, or with a body whose end only the reading finds: the
    // connection closes after the answer (see serve_request), which says so.
    if (!body || (handled && *body != 0)) {
        req.headers.erase("Connection");
        req.set_header("Connection", "close");
    }
    return handled ? httplib::Server::HandlerResponse::Handled
                   : httplib::Server::HandlerResponse::Unhandled;
}

int write_chunk(tarvic_http_sink* sink, const char* data, size_t size) noexcept {
    if (!sink->sink->write(data, size)) sink->failed = true;
    return sink->failed ? 0 : 1;
}

tarvic_http_server* create(const tarvic_http_host* host, size_t body_limit) noexcept {
    auto* made = new tarvic_http_server{host, LoopbackServer(host)};
    LoopbackServer& server = made->server;
    server.set_payload_max_length(body_limit);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(1);
    server.set_tcp_nodelay(true);
    // The library's default adds SO_REUSEPORT without SO_REUSEADDR: a restart on the same port
    // then fails while the last run's connections are in TIME_WAIT, and another program of the
    // user could bind the port beside the server. The program's bind probe sets the same option.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([made](const httplib::Request& req, httplib::Response& res) {
        return check_request(*made, const_cast<httplib::Request&>(req), res);
    });
    // A client that waits for "100 Continue" gets a refusal instead where the head alone decides
    // one (a body where none is taken, or beyond the route's limit); otherwise the answer is
    // left as it was, and the checks run again once the body may be read.
    server.set_expect_100_continue_handler(
        [made](const httplib::Request& req, httplib::Response& res) {
            const httplib::Response before = res;
            if (check_request(*made, const_cast<httplib::Request&>(req), res, false) ==
                httplib::Server::HandlerResponse::Handled) {
                return res.status;
            }
            res = before;
            return 100;
        });
    // A chunked body stopped at its limit fails the library's reading, which answers 400: the
    // limit's own answer replaces it.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (t_serving.stream == nullptr || !t_serving.stream->body_refused()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            t_serving.stream->body_limit().refuse(res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    const auto dispatch = [host, &server](const httplib::Request& req, httplib::Response& res) {
        const RequestView view(req, true);
        tarvic_http_answer answer{&res, host, &server};
        host->handle(host->context, view.get(), &answer);
    };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Delete(".*", dispatch);
    return made;
}

int bind(tarvic_http_server* server, uint16_t port) noexcept {
    if (!server->server.bind_to_port("127.0.0.1", port)) return 0;
    server->server.widen_backlog();
    return 1;
}

int serve(tarvic_http_server* server) noexcept {
    try {
        return server->server.serve() ? 1 : 0;
    } catch (const std::exception&) {
        return 0;  // the lobby could not start
    }
}

void stop(tarvic_http_server* server) noexcept { server->server.stop(); }

void destroy(tarvic_http_server* server) noexcept { delete server; }

void limit_body(tarvic_http_answer*, size_t limit, int status, tarvic_http_text body,
                tarvic_http_text content_type) noexcept {
    t_serving.stream->limit_body({limit, status, string_of(body), string_of(content_type)});
}

void set_status(tarvic_http_answer* answer, int status) noexcept {
    answer->response->status = status;
}

void set_header(tarvic_http_answer* answer, tarvic_http_text name,
                tarvic_http_text value) noexcept {
    answer->response->set_header(string_of(name), string_of(value));
}

void set_body(tarvic_http_answer* answer, tarvic_http_text body,
              tarvic_http_text content_type) noexcept {
    answer->response->set_content(body.data, body.size, string_of(content_type));
}

void set_stream(tarvic_http_answer* answer, tarvic_http_text content_type, void* stream) noexcept {
    auto held = std::make_shared<Stream>(answer->host, stream, answer->server->lobby(),
                                         t_serving.connection);
    answer->response->set_chunked_content_provider(
        string_of(content_type), [held](std::size_t, httplib::DataSink& sink) {
            tarvic_http_sink out{&sink, false};
            const bool more = held->host->stream_next(held->stream, &out, write_chunk) != 0;
            if (out.failed) return false;
            if (!more) sink.done();
            return true;
        });
}

constexpr tarvic_http_module MODULE = {
    create, bind, serve, stop, destroy, limit_body, set_status, set_header, set_body, set_stream,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tarvic_http_module* tarvic_http_module_4() {
    return &MODULE;
}

// The dev server's HTTP transport on cpp-httplib, built as the module tarvic-http.so (see
// dev/http_module.h): connections, threads, keep-alive and chunked streams here; the Host and
// origin checks, the routes and the handlers in the program, reached through the host callbacks.
#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dev/http_module.h"

namespace {

// Connections are served one per thread; threads are made as connections need them (an event
// stream keeps its thread) up to this many, and kept until the server stops.
constexpr std::size_t MAX_THREADS = 1024;

class GrowingPool : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
            if (m_jobs.size() > m_idle && m_threads.size() < MAX_THREADS) {
                m_threads.emplace_back([this] { work(); });
            }
        }
        m_ready.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }

  private:
    void work() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            --m_idle;
            if (m_jobs.empty()) return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_threads;
    std::size_t m_idle = 0;
    bool m_stopping = false;
};

// The library listens with a backlog of 5, which a page opening many event streams at once
// overflows; the server's socket is reachable from a subclass only.
class LoopbackServer : public httplib::Server {
  public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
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
        m_request.method = text_of(req.method);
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

// The host's stream, ended when the last copy of the library's content provider goes.
struct Stream {
    Stream(const tarvic_http_host* host, void* stream) : host(host), stream(stream) {}
    ~Stream() { host->stream_end(stream); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    const tarvic_http_host* host;
    void* stream;
};

}  // namespace

struct tarvic_http_answer {
    httplib::Response* response;
    const tarvic_http_host* host;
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

int write_chunk(tarvic_http_sink* sink, const char* data, size_t size) noexcept {
    if (!sink->sink->write(data, size)) sink->failed = true;
    return sink->failed ? 0 : 1;
}

tarvic_http_server* create(const tarvic_http_host* host, size_t body_limit) noexcept {
    auto* made = new tarvic_http_server{host, {}};
    httplib::Server& server = made->server;
    server.new_task_queue = [] { return new GrowingPool(); };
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
    server.set_pre_routing_handler([host](const httplib::Request& req, httplib::Response& res) {
        // A request with neither Content-Length nor Transfer-Encoding has no body; the library
        // would read one until the connection closes. The request is the library's own, not
        // const to it.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
            const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
        }
        const RequestView view(req, false);
        tarvic_http_answer answer{&res, host};
        return host->check(host->context, view.get(), &answer) != 0
                   ? httplib::Server::HandlerResponse::Handled
                   : httplib::Server::HandlerResponse::Unhandled;
    });
    const auto dispatch = [host](const httplib::Request& req, httplib::Response& res) {
        const RequestView view(req, true);
        tarvic_http_answer answer{&res, host};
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
    return !server->server.listen_after_bind() && server->server.is_running() ? 0 : 1;
}

void stop(tarvic_http_server* server) noexcept { server->server.stop(); }

void destroy(tarvic_http_server* server) noexcept { delete server; }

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
    auto held = std::make_shared<Stream>(answer->host, stream);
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
    create, bind, serve, stop, destroy, set_status, set_header, set_body, set_stream,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tarvic_http_module* tarvic_http_module_2() {
    return &MODULE;
}

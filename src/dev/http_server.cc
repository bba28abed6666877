// The dev server on cpp-httplib: every request passes the Host and origin checks and the route
// table before its body is read; handlers get the library-free Request of dev/http.h.
#include "dev/http_server.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "dev/assets.h"
#include "dev/comments.h"
#include "dev/diff.h"
#include "dev/files.h"
#include "dev/images.h"
#include "dev/state.h"
#include "dev/status.h"
#include "platform/fd.h"

namespace tarvic::dev {
namespace {

// Connections are served one per thread; threads are made as connections need them (an event
// stream keeps its thread) up to this many, and kept until the server stops.
constexpr std::size_t MAX_THREADS = 1024;
constexpr auto KEEP_ALIVE_INTERVAL = std::chrono::seconds(15);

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

enum class RouteKind {
    None,
    Status,
    Comments,
    CommentReply,
    CommentResolve,
    Comment,
    Diff,
    Files,
    ImageReplace,
    FileEvents,
    Overlay,
};

struct RouteMatch {
    RouteKind kind = RouteKind::None;
    std::string id;
};

RouteMatch match_route(std::string_view path) {
    static constexpr std::pair<std::string_view, RouteKind> FIXED[] = {
        {"/api/status", RouteKind::Status},       {"/api/comments", RouteKind::Comments},
        {"/api/diff", RouteKind::Diff},           {"/api/files", RouteKind::Files},
        {"/api/images/replace", RouteKind::ImageReplace},
        {"/api/file-events", RouteKind::FileEvents}, {"/_tarvic/overlay.js", RouteKind::Overlay},
    };
    for (const auto& [fixed, kind] : FIXED) {
        if (path == fixed) return {kind, {}};
    }
    constexpr std::string_view PREFIX = "/api/comments/";
    if (!path.starts_with(PREFIX)) return {};
    std::string_view rest = path.substr(PREFIX.size());
    const auto slash = rest.find('/');
    const std::string_view id = rest.substr(0, slash);
    if (id.empty()) return {};
    if (slash == std::string_view::npos) return {RouteKind::Comment, std::string(id)};
    const std::string_view action = rest.substr(slash);
    if (action == "/reply") return {RouteKind::CommentReply, std::string(id)};
    if (action == "/resolve") return {RouteKind::CommentResolve, std::string(id)};
    return {};
}

bool method_allowed(RouteKind kind, std::string_view method) {
    const bool get = method == "GET" || method == "HEAD";
    switch (kind) {
        case RouteKind::Comments:
            return get || method == "POST";
        case RouteKind::Files:
            return get || method == "PUT";
        case RouteKind::CommentReply:
        case RouteKind::CommentResolve:
        case RouteKind::ImageReplace:
            return method == "POST";
        case RouteKind::Comment:
            return method == "DELETE";
        case RouteKind::None:
            return false;
        default:
            return get;
    }
}

bool state_changing(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

void answer(httplib::Response& res, const Response& out) {
    res.status = out.status;
    res.set_content(out.body, out.content_type.c_str());
}

void add_cors(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Origin")) return;
    const std::string origin = req.get_header_value("Origin");
    if (!origin_allowed(origin)) return;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
}

Request to_request(const httplib::Request& req, std::string id) {
    Request out;
    out.method = req.method;
    out.path = req.path;
    for (const auto& [key, value] : req.params) out.query.emplace_back(key, value);
    out.content_type = req.get_header_value("Content-Type");
    out.body = req.body;
    for (const auto& [name, part] : req.files) {
        out.parts.push_back(FormPart{name, part.content_type, part.content});
    }
    out.path_id = std::move(id);
    return out;
}

// Nothing, or ":" and one to five digits.
bool port_suffix(std::string_view rest) {
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool origin_allowed(std::string_view origin) {
    for (char c : origin) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    if (!origin.starts_with("http://")) return false;
    std::string_view rest = origin.substr(7);
    for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
        if (rest.starts_with(host)) return port_suffix(rest.substr(host.size()));
    }
    return false;
}

bool loopback_host(std::string_view host) {
    std::string_view name = host;
    if (host.starts_with("[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        host.remove_prefix(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (!port_suffix(host)) return false;
    const std::string lower = ascii_lower(name);
    return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

// The library listens with a backlog of 5, which a page opening many event streams at once
// overflows; the server's socket is reachable from a subclass only.
class LoopbackServer : public httplib::Server {
  public:
    void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

struct HttpServer::Impl {
    explicit Impl(const AppState& app) : state(app) {}

    httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
        using Handled = httplib::Server::HandlerResponse;
        if (req.has_header("Host") && !loopback_host(req.get_header_value("Host"))) {
            answer(res, error_response(403, "Host not allowed"));
            return Handled::Handled;
        }
        const bool has_origin = req.has_header("Origin");
        const bool allowed = has_origin && origin_allowed(req.get_header_value("Origin"));
        if (req.method == "OPTIONS") {
            add_cors(req, res);
            if (allowed) {
                res.set_header("Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
                res.set_header("Access-Control-Allow-Headers", "content-type");
            }
            res.status = 204;
            return Handled::Handled;
        }
        if (has_origin && !allowed && state_changing(req.method)) {
            answer(res, error_response(403, "Origin not allowed"));
            return Handled::Handled;
        }
        const RouteMatch route = match_route(req.path);
        add_cors(req, res);
        if (route.kind == RouteKind::None) {
            res.status = 404;
            return Handled::Handled;
        }
        if (!method_allowed(route.kind, req.method)) {
            res.status = 405;
            return Handled::Handled;
        }
        return Handled::Unhandled;
    }

    void dispatch(const httplib::Request& req, httplib::Response& res) {
        RouteMatch route = match_route(req.path);
        switch (route.kind) {
            case RouteKind::Overlay: {
                const std::string_view script = assets::overlay_bytes();
                res.set_content(script.data(), script.size(), "application/javascript");
                return;
            }
            case RouteKind::FileEvents:
                return stream_events(res);
            default:
                break;
        }
        const Request request = to_request(req, std::move(route.id));
        answer(res, handle(route.kind, request));
    }

    Response handle(RouteKind kind, const Request& request) {
        const bool get = request.method == "GET" || request.method == "HEAD";
        switch (kind) {
            case RouteKind::Status:
                return get_status(state);
            case RouteKind::Comments:
                return get ? list_comments(state, request) : create_comment(state, request);
            case RouteKind::CommentReply:
                return reply_comment(state, request);
            case RouteKind::CommentResolve:
                return resolve_comment(state, request);
            case RouteKind::Comment:
                return delete_comment(state, request);
            case RouteKind::Diff:
                return get_diff(state);
            case RouteKind::Files:
                return get ? read_file(state, request) : write_file(state, request);
            case RouteKind::ImageReplace:
                return replace_image(state, request);
            default:
                return Response{404, "text/plain", ""};
        }
    }

    void stream_events(httplib::Response& res) {
        // Subscribed before the answer's head is sent: every event after this reaches the stream.
        auto receiver = std::make_shared<FileEventChannel::Receiver>(*state.file_events);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [receiver](std::size_t, httplib::DataSink& sink) {
                std::string event;
                const auto outcome =
                    receiver->next(std::chrono::steady_clock::now() + KEEP_ALIVE_INTERVAL, event);
                if (outcome == FileEventChannel::Receiver::Outcome::Closed) {
                    sink.done();
                    return true;
                }
                const std::string chunk =
                    outcome == FileEventChannel::Receiver::Outcome::Event
                        ? "data: " + event + "\n\n"
                        : std::string(": ping\n\n");
                return sink.write(chunk.data(), chunk.size());
            });
    }

    const AppState& state;
    LoopbackServer server;
};

HttpServer::HttpServer(const AppState& state) : m_impl(std::make_unique<Impl>(state)) {
    httplib::Server& server = m_impl->server;
    server.new_task_queue = [] { return new GrowingPool(); };
    server.set_payload_max_length(IMAGE_BODY_LIMIT);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(1);
    server.set_tcp_nodelay(true);
    Impl* impl = m_impl.get();
    server.set_pre_routing_handler(
        [impl](const httplib::Request& req, httplib::Response& res) { return impl->check(req, res); });
    const auto dispatch = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->dispatch(req, res);
    };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Delete(".*", dispatch);
}

HttpServer::~HttpServer() = default;

Result<void, std::string> HttpServer::bind(std::uint16_t port) {
    // The library does not tell why a bind failed: a probe on the same address does.
    auto probe = platform::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.valid()) {
        int yes = 1;
        ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return err(std::error_code(errno, std::generic_category()).message());
        }
    }
    probe.reset();
    if (!m_impl->server.bind_to_port("127.0.0.1", port)) {
        return err(std::string("the address could not be bound"));
    }
    m_impl->server.widen_backlog();
    return Ok{};
}

Result<void, std::string> HttpServer::serve() {
    if (!m_impl->server.listen_after_bind() && m_impl->server.is_running()) {
        return err(std::string("listening failed"));
    }
    return Ok{};
}

void HttpServer::stop() {
    m_impl->state.file_events->close();
    m_impl->server.stop();
}

}  // namespace tarvic::dev

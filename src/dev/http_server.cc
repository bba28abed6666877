// The dev server's HTTP side: every request passes the Host and origin checks and the route table
// before its body is read; handlers get the Request of dev/http.h. The connections are the
// transport module's (dev/http_module.h), loaded from beside the executable when a server is made.
#include "dev/http_server.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "commands/stdio.h"
#include "dev/assets.h"
#include "dev/body.h"
#include "dev/comments.h"
#include "dev/diff.h"
#include "dev/files.h"
#include "dev/form_type.h"
#include "dev/http_module.h"
#include "dev/image_check.h"
#include "dev/images.h"
#include "dev/state.h"
#include "dev/status.h"
#include "platform/accept_failures.h"
#include "platform/error.h"
#include "platform/exe_path.h"
#include "platform/fd.h"

namespace tarvic::dev {
namespace {

// Answers the dev server's requests through a table of C callbacks handed to the loaded transport
// module. For each request the module calls check() on the head, which answers it or sets the
// body's limit, and then dispatch(), which matches the route again and runs a handler or starts an
// event stream. Workers call these at the same time, so both are const and the count of open
// streams is atomic. An owner calls create(), bind() and serve(), which blocks until stop() closes
// the event channel and then stops the module.
constexpr auto KEEP_ALIVE_INTERVAL = std::chrono::seconds(15);
// Each event stream holds a connection's worker for as long as it runs: beyond this many, new
// ones are refused, so that other requests always find a worker.
constexpr std::size_t MAX_EVENT_STREAMS = 256;
// Joined to the executable's directory before dlopen, which opens a path with a slash as it stands
// instead of searching the library directories.
constexpr const char* MODULE_FILE = "tarvic-http.so";

// A kind stands for a path, not a method: Comments and Files serve both reads and writes, and
// allowed_methods, body_rule and handle tell them apart by the method.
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

// The default is no route, which check answers with 404. The id is filled for the three routes
// under /api/comments/ and is already decoded.
struct RouteMatch {
    RouteKind kind = RouteKind::None;
    std::string id;
};

// Fixed paths must match whole; what remains is split after the comments prefix. For
// "/api/comments/a%2Fb/reply" the rest is "a%2Fb/reply", the slash is at 5, the id decodes to
// "a/b" and the action is "/reply". An empty id or a longer action, such as "/reply/", is no
// route.
RouteMatch match_route(std::string_view path) {
    static constexpr std::pair<std::string_view, RouteKind> FIXED[] = {
        {"/api/status", RouteKind::Status},
        {"/api/comments", RouteKind::Comments},
        {"/api/diff", RouteKind::Diff},
        {"/api/files", RouteKind::Files},
        {"/api/images/replace", RouteKind::ImageReplace},
        {"/api/file-events", RouteKind::FileEvents},
        {"/_tarvic/overlay.js", RouteKind::Overlay},
    };
    for (const auto& [fixed, kind] : FIXED) {
        if (path == fixed) return {kind, {}};
    }
    constexpr std::string_view PREFIX = "/api/comments/";
    if (!path.starts_with(PREFIX)) return {};
    // The path is as sent: the id is one segment, decoded, so an id holding "/" comes as "%2F".
    std::string_view rest = path.substr(PREFIX.size());
    const auto slash = rest.find('/');
    // Without a slash the count is npos, which takes the whole rest as the id.
    const std::string_view id = rest.substr(0, slash);
    if (id.empty()) return {};
    if (slash == std::string_view::npos) return {RouteKind::Comment, decode_percent(id)};
    const std::string_view action = rest.substr(slash);
    if (action == "/reply") return {RouteKind::CommentReply, decode_percent(id)};
    if (action == "/resolve") return {RouteKind::CommentResolve, decode_percent(id)};
    return {};
}

// The methods a route answers, as a 405 names them in `Allow`; OPTIONS is answered everywhere.
std::string_view allowed_methods(RouteKind kind) {
    switch (kind) {
        case RouteKind::Comments:
            return "GET, HEAD, POST, OPTIONS";
        case RouteKind::Files:
            return "GET, HEAD, PUT, OPTIONS";
        case RouteKind::CommentReply:
        case RouteKind::CommentResolve:
        case RouteKind::ImageReplace:
            return "POST, OPTIONS";
        case RouteKind::Comment:
            return "DELETE, OPTIONS";
        case RouteKind::None:
            return "";
        // Status, Diff, FileEvents and Overlay are read-only. A new kind lands here too unless it
        // gets a case of its own.
        default:
            return "GET, HEAD, OPTIONS";
    }
}

// Walks the list of allowed_methods, so the 405 header and the check cannot disagree. Names are
// compared whole and with case, and the separator must stay a comma and one space. For POST on
// Comments it passes "GET" and "HEAD" and stops at the third name; an empty list allows nothing.
bool method_allowed(RouteKind kind, std::string_view method) {
    std::string_view methods = allowed_methods(kind);
    while (!methods.empty()) {
        const std::size_t comma = methods.find(", ");
        if (methods.substr(0, comma) == method) return true;
        methods = comma == std::string_view::npos ? "" : methods.substr(comma + 2);
    }
    return false;
}

// Unknown methods count as changing state, so they meet the origin check before the route table.
bool state_changing(std::string_view method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

std::string_view view_of(tarvic_http_text text) { return {text.data, text.size}; }

// Borrows the text without copying. Passing a temporary's text is fine because the module copies
// it before its function returns.
tarvic_http_text text_of(std::string_view text) { return {text.data(), text.size()}; }

// The first value of the header NAME (compared without case), if the request has one.
std::optional<std::string_view> header(const tarvic_http_request& req, std::string_view name) {
    for (std::size_t i = 0; i < req.header_count; ++i) {
        // Only the request's side is lowered, so callers must pass NAME in lower case.
        if (ascii_lower(view_of(req.headers[i].name)) == name) return view_of(req.headers[i].value);
    }
    return std::nullopt;
}

// Copies every text into strings of its own, as the module's bytes are valid only for the duration
// of the callback.
Request to_request(const tarvic_http_request& req, std::string id) {
    Request out;
    out.method = view_of(req.method);
    out.path = view_of(req.path);
    for (std::size_t i = 0; i < req.query_count; ++i) {
        out.query.emplace_back(view_of(req.query[i].name), view_of(req.query[i].value));
    }
    out.content_type = header(req, "content-type").value_or("");
    out.body = view_of(req.body);
    for (std::size_t i = 0; i < req.part_count; ++i) {
        const tarvic_http_part& part = req.parts[i];
        // The name is set even when the module passes an empty one, so handlers see an empty name
        // rather than none.
        out.parts.push_back(FormPart{std::string(view_of(part.name)),
                                     std::string(view_of(part.content_type)),
                                     std::string(view_of(part.data))});
    }
    out.path_id = std::move(id);
    return out;
}

// The module's functions, from the module beside the executable, loaded by the first caller and
// kept for the life of the process.
Result<const tarvic_http_module*, std::string> load_module() {
    auto exe = platform::current_exe();
    if (!exe.ok()) return err("cannot find the running executable: " + exe.error().message());
    const std::string path = (exe->parent_path() / MODULE_FILE).string();
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a request.
    // RTLD_LOCAL keeps the symbols of the module and its own C++ runtime from serving later loaded
    // libraries.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror may return null, which must not be appended to a string.
        const char* why = ::dlerror();
        return err("cannot load " + path + ": " + (why != nullptr ? why : "no reason given"));
    }
    using Entry = const tarvic_http_module* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, TARVIC_HTTP_MODULE_SYMBOL));
    if (entry == nullptr) return err(path + " lacks " + TARVIC_HTTP_MODULE_SYMBOL);
    return entry();
}

// Nothing, or ":" and one to five digits.
bool port_suffix(std::string_view rest) {
    if (rest.empty()) return true;
    // The size includes the colon, so 2 to 6 characters mean one to five digits: ":8080" has size
    // 5, and a lone ":" is refused.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// How much of a request's body is read, and the answer to one that goes beyond: the routes that
// read a JSON body take JSON_BODY_LIMIT, the image route IMAGE_BODY_LIMIT and answers as its form
// reader fails; every other route takes none, so that a body sent to it is never held.
struct BodyRule {
    std::size_t limit;
    // Refers to one of the static answers in body_rule, so a rule can be returned by value and
    // used at any time after.
    const Response& refusal;
};

BodyRule body_rule(RouteKind kind, std::string_view method) {
    // Built once, on first use; the language makes this initialization safe when several workers
    // arrive together.
    static const Response too_large = body_too_large();
    static const Response upload_too_large = oversized_upload();
    // CommentReply needs no method test because check has already refused everything but POST for
    // it. CommentResolve is absent: it takes its id from the path and gets a limit of 0.
    const bool json = (kind == RouteKind::Comments && method == "POST") ||
                      kind == RouteKind::CommentReply ||
                      (kind == RouteKind::Files && method == "PUT");
    if (json) return {JSON_BODY_LIMIT, too_large};
    if (kind == RouteKind::ImageReplace) return {IMAGE_BODY_LIMIT, upload_too_large};
    return {0, too_large};
}

}  // namespace

bool origin_allowed(std::string_view origin) {
    for (char c : origin) {
        // Bytes beyond ASCII fail whether char is signed (below 0x20) or unsigned (above 0x7e).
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
        // Moves only this view; name still points at the bytes before it.
        host.remove_prefix(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        // The colon stays in the rest, as port_suffix expects it first.
        host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (!port_suffix(host)) return false;
    const std::string lower = ascii_lower(name);
    return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

// Counts all Host headers because header() returns just the first, and a second one would
// otherwise go unseen. An empty result means no fault; the messages are literals, so the view
// stays valid.
std::string_view head_fault(const HeaderList& headers) {
    std::size_t hosts = 0;
    for (const auto& [name, value] : headers) {
        if (ascii_lower(name) == "host") ++hosts;
    }
    if (hosts == 0) return "Missing Host header";
    if (hosts > 1) return "More than one Host header";
    return {};
}

// The HTTP side's view of one request, and the answers written back through the module.
struct HttpServer::Impl {
    // The module gets the address of the host member, so every callback is set before create is
    // called, and the object must not move; the deleted copies also rule out moves. The callbacks
    // are noexcept because no exception may cross the C interface.
    Impl(const AppState& app, const tarvic_http_module& loaded) : state(app), module(loaded) {
        host.context = this;
        host.check = [](void* self, const tarvic_http_request* req,
                        tarvic_http_answer* out) noexcept {
            return static_cast<Impl*>(self)->check(*req, out) ? 1 : 0;
        };
        host.handle = [](void* self, const tarvic_http_request* req,
                         tarvic_http_answer* out) noexcept {
            static_cast<Impl*>(self)->dispatch(*req, out);
        };
        host.stream_next = next_event;
        // Frees the stream that start_stream released to the module; its destructor also gives
        // back its place in the count.
        host.stream_end = [](void* stream) noexcept { delete static_cast<EventStream*>(stream); };
        host.stream_cancel = [](void* stream) noexcept {
            static_cast<EventStream*>(stream)->receiver.cancel();
        };
        host.accept_failed = [](void* self, int error) noexcept {
            static_cast<Impl*>(self)->accept_failed(error);
        };
        // The largest limit of any route serves as the server's ceiling; check then sets the limit
        // of the matched route.
        server = module.create(&host, IMAGE_BODY_LIMIT);
    }
    // Runs before the members are destroyed, so the host table and the stream count still exist
    // while the module shuts the server down.
    ~Impl() { module.destroy(server); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void answer(tarvic_http_answer* out, const Response& response) const {
        module.set_status(out, response.status);
        module.set_body(out, text_of(response.body), text_of(response.content_type));
    }

    void set_header(tarvic_http_answer* out, std::string_view name, std::string_view value) const {
        module.set_header(out, text_of(name), text_of(value));
    }

    // Sends back the very origin received, since a single fixed value could not suit every allowed
    // port. Vary tells caches that the answer depends on it. Without an allowed Origin nothing is
    // set.
    void add_cors(const tarvic_http_request& req, tarvic_http_answer* out) const {
        const std::optional<std::string_view> origin = header(req, "origin");
        if (!origin || !origin_allowed(*origin)) return;
        set_header(out, "Access-Control-Allow-Origin", *origin);
        set_header(out, "Vary", "Origin");
    }

    // From the listening thread alone.
    void accept_failed(int error) {
        if (!accept_log.due()) return;
        (void)commands::write_stderr(
            "[tarvic dev] Failed to accept connection: " + platform::system_message(error) + "\n");
    }

    // Whether the request was answered before its body is read.
    bool check(const tarvic_http_request& req, tarvic_http_answer* out) const {
        const std::string_view method = view_of(req.method);
        HeaderList headers;
        for (std::size_t i = 0; i < req.header_count; ++i) {
            headers.emplace_back(view_of(req.headers[i].name), view_of(req.headers[i].value));
        }
        // Comes first, so that the Host check below can rely on there being exactly one value.
        if (const std::string_view fault = head_fault(headers); !fault.empty()) {
            answer(out, error_response(400, fault));
            return true;
        }
        if (auto host_name = header(req, "host"); host_name && !loopback_host(*host_name)) {
            answer(out, error_response(403, "Host not allowed"));
            return true;
        }
        const std::optional<std::string_view> origin = header(req, "origin");
        // A missing Origin is not allowed but not refused either: it just gets no CORS headers, so
        // command-line clients still work.
        const bool allowed = origin && origin_allowed(*origin);
        // Answered before the routes are matched, so a preflight for an unknown path also gets
        // 204. For a foreign origin the headers are left out, and the browser then blocks the real
        // request.
        if (method == "OPTIONS") {
            add_cors(req, out);
            if (allowed) {
                set_header(out, "Access-Control-Allow-Methods", "GET,POST,PUT,DELETE,OPTIONS");
                set_header(out, "Access-Control-Allow-Headers", "content-type");
            }
            module.set_status(out, 204);
            return true;
        }
        // Reads from a foreign origin go on, but without CORS headers the browser keeps the answer
        // from the page's script.
        if (origin && !allowed && state_changing(method)) {
            answer(out, error_response(403, "Origin not allowed"));
            return true;
        }
        const RouteMatch route = match_route(view_of(req.path));
        // Set before the 404 and 405 answers so that they carry the headers too; dispatch does not
        // add them.
        add_cors(req, out);
        if (route.kind == RouteKind::None) {
            module.set_status(out, 404);
            return true;
        }
        if (!method_allowed(route.kind, method)) {
            set_header(out, "Allow", allowed_methods(route.kind));
            module.set_status(out, 405);
            return true;
        }
        // Tested on the head, so a form that could not be parsed is refused before up to 64 MiB of
        // it is read.
        if (route.kind == RouteKind::ImageReplace &&
            !multipart_boundary(header(req, "content-type").value_or(""))) {
            answer(out, text_response(400, "Invalid `boundary` for `multipart/form-data` request"));
            return true;
        }
        const BodyRule rule = body_rule(route.kind, method);
        module.limit_body(out, rule.limit, rule.refusal.status, text_of(rule.refusal.body),
                          text_of(rule.refusal.content_type));
        return false;
    }

    // A handler that fails by an exception answers 500, as the connection goes on.
    void dispatch(const tarvic_http_request& req, tarvic_http_answer* out) const {
        try {
            RouteMatch route = match_route(view_of(req.path));
            switch (route.kind) {
                case RouteKind::Overlay:
                    // Passed straight to the module, without a copy into a Response.
                    module.set_body(out, text_of(assets::overlay_bytes()),
                                    text_of("application/javascript"));
                    return;
                case RouteKind::FileEvents:
                    start_stream(out);
                    return;
                default:
                    break;
            }
            // The handler returns before anything is written to the answer, so one that throws
            // leaves no half-made answer behind for the 500.
            answer(out, handle(route.kind, to_request(req, std::move(route.id))));
        } catch (const std::exception&) {
            module.set_status(out, 500);
        }
    }

    void start_stream(tarvic_http_answer* out) const {
        // Adding first and undoing on refusal keeps the limit exact when workers race; a separate
        // read could let two through. The old value is returned: 255 admits the 256th stream, 256
        // is refused.
        if (open_streams.fetch_add(1) >= MAX_EVENT_STREAMS) {
            open_streams.fetch_sub(1);
            answer(out, error_response(503, "Too many event streams"));
            return;
        }
        // Subscribed before the answer's head is sent: every event after this reaches the stream.
        auto stream = std::make_unique<EventStream>(*state.file_events, open_streams);
        set_header(out, "Cache-Control", "no-cache");
        // Ownership passes to the module here, which gives it back through stream_end.
        module.set_stream(out, text_of("text/event-stream"), stream.release());
    }

    // Relies on check having refused other methods: when get is false, Comments means POST and
    // Files means PUT.
    Response handle(RouteKind kind, const Request& request) const {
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
            // The remaining kinds are answered in check or dispatch before they get here.
            default:
                return Response{404, "text/plain", ""};
        }
    }

    // The next event of the stream, or a keep-alive comment when none came for a while.
    static int next_event(void* stream, tarvic_http_sink* sink,
                          int (*write)(tarvic_http_sink*, const char*, size_t)) noexcept {
        auto& receiver = static_cast<EventStream*>(stream)->receiver;
        std::string event;
        // Waits at most 15 seconds, on the steady clock so that a change of the system time cannot
        // stretch or cut the wait.
        const auto outcome =
            receiver.next(std::chrono::steady_clock::now() + KEEP_ALIVE_INTERVAL, event);
        if (outcome == FileEventChannel::Receiver::Outcome::Closed) return 0;
        // An event is a data line closed by a blank line. A line that starts with a colon is a
        // comment that event stream clients ignore, but writing it shows whether the connection is
        // still there, so an idle stream does not hold a worker for a client long gone.
        const std::string chunk = outcome == FileEventChannel::Receiver::Outcome::Event
                                      ? "data: " + event + "\n\n"
                                      : std::string(": ping\n\n");
        // A failed write ends the stream through this same return value.
        return write(sink, chunk.data(), chunk.size());
    }

    // An open event stream, counted while it lives.
    struct EventStream {
        // Does not raise the count: start_stream has already done so, and this object takes over
        // the duty to lower it.
        EventStream(FileEventChannel& channel, std::atomic<std::size_t>& open)
            : receiver(channel), open(open) {}
        ~EventStream() { open.fetch_sub(1); }
        FileEventChannel::Receiver receiver;
        std::atomic<std::size_t>& open;
    };

    // Held by reference, so the AppState must outlive the server.
    const AppState& state;
    const tarvic_http_module& module;
    // Mutable because start_stream is const; it changes the count but no other member.
    mutable std::atomic<std::size_t> open_streams{0};
    platform::AcceptFailureLog accept_log;
    tarvic_http_host host{};
    tarvic_http_server* server = nullptr;
};

Result<std::unique_ptr<HttpServer>, std::string> HttpServer::create(const AppState& state) {
    // Loaded once per process. A failure is kept as well, so later calls return the same error
    // without trying again.
    static const Result<const tarvic_http_module*, std::string> loaded = load_module();
    if (!loaded.ok()) return err(loaded.error());
    return std::unique_ptr<HttpServer>(new HttpServer(std::make_unique<Impl>(state, **loaded)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
HttpServer::~HttpServer() = default;

Result<void, std::string> HttpServer::bind(std::uint16_t port) {
    // The module does not tell why a bind failed: a probe on the same address does.
    auto probe = platform::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Without a probe socket the check is skipped and the module's own bind decides.
    if (probe.valid()) {
        // The listener's option (see the module): a port whose last connections linger in
        // TIME_WAIT is free to both.
        int yes = 1;
        ::setsockopt(probe.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            // The message is built before the probe's destructor closes the socket, which could
            // change errno.
            return err(platform::system_message(errno));
        }
    }
    // Must be closed before the module binds, or the probe itself would occupy the port.
    probe.reset();
    // Can still fail after a good probe, for example when another process takes the port in
    // between; the reason is then unknown.
    if (m_impl->module.bind(m_impl->server, port) == 0) {
        return err(std::string("the address could not be bound"));
    }
    return Ok{};
}

Result<void, std::string> HttpServer::serve() {
    if (m_impl->module.serve(m_impl->server) == 0) return err(std::string("listening failed"));
    return Ok{};
}

void HttpServer::stop() {
    // Closed first, so that waiting calls of next_event return 0 at once. The module's stop ends
    // streams only when they do, and an idle one would otherwise go on sending keep-alives.
    m_impl->state.file_events->close();
    m_impl->module.stop(m_impl->server);
}

}  // namespace tarvic::dev

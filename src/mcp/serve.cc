// The JSON-RPC session: framing, the initialize handshake, dispatch and answers.
#include "mcp/serve.h"

#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/json_text.h"
#include "base/record.h"
#include "base/stop_request.h"
#include "base/value.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/io.h"
#include "platform/runtime.h"

namespace tarvic::mcp {
namespace {

// Reads one message per line from standard input and writes one answer per line to standard
// output. `serve` cuts the input into lines, `on_line` checks each and hands it to `on_request` or
// `on_notification`, and `call_tool` moves the work of a tool onto the runtime while reading goes
// on. The reading thread alone touches `m_state`; the tasks share with it the output, under
// `m_write_mutex`, and the table of running requests, under `m_flight_mutex`. A client must send
// `initialize`, then `notifications/initialized`, before other requests than `ping` are served.
constexpr std::string_view PROTOCOL_VERSION = "2025-06-18";
constexpr std::string_view SERVER_VERSION = "0.1.0";
// Older versions a client may ask for; the tools work the same in each.
constexpr std::string_view OLDER_VERSIONS[] = {"2025-03-26", "2024-11-05"};
constexpr std::size_t READ_CHUNK = 64 * 1024;
// A longer line is refused unread rather than held in memory.
constexpr std::size_t MAX_MESSAGE = 64 * 1024 * 1024;

// These codes are fixed by JSON-RPC 2.0, so the numbers must stay as they are whatever the texts
// beside them say.
constexpr int PARSE_ERROR = -32700;
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;

// The JSON text of a message id, "null" when the message has none that can be echoed.
constexpr std::string_view NO_ID = "null";

std::string initialize_result(std::string_view version) {
    json::ObjectWriter result;
    result.text("protocolVersion", version)
        .member("capabilities",
                [](std::string& out) {
                    json::ObjectWriter capabilities(out);
                    // The empty `tools` object is itself the announcement that the server has
                    // tools; without the key a client may not ask for them.
                    capabilities.member(
                        "tools", [](std::string& tools) { json::ObjectWriter(tools).close(); });
                    capabilities.close();
                })
        .member("serverInfo",
                [](std::string& out) {
                    json::ObjectWriter info(out);
                    info.text("name", "tarvic").text("version", SERVER_VERSION);
                    info.close();
                })
        .text("instructions", INSTRUCTIONS);
    return result.finish();
}

// Gives the version the session will speak: a known older one is echoed, anything else gets the
// current one. Asking for "2024-11-05" returns "2024-11-05"; asking for "1.0", a number or nothing
// returns "2025-06-18". The view returned refers to a constant, not to `params`.
std::string_view negotiate(const Value* params) {
    const Value* asked = params && params->is_map() ? params->find("protocolVersion") : nullptr;
    if (asked && asked->is_string()) {
        for (std::string_view older : OLDER_VERSIONS) {
            if (asked->as_string() == older) return older;
        }
    }
    return PROTOCOL_VERSION;
}

// The id's JSON text: a string or an integer, as JSON-RPC allows; anything else is refused.
Result<std::string, std::string> id_text(const Value& id) {
    std::string out;
    if (id.is_string()) {
        // The quotes stay part of the text, so the string id "7" and the integer id 7 are
        // different keys in the table of running requests.
        json::append_quoted(out, id.as_string());
    } else if (id.is_uint()) {
        json::append_uint(out, id.as_uint());
    } else if (id.is_int()) {
        json::append_int(out, id.as_int());
    } else {
        return err(std::string("id must be a string or an integer"));
    }
    return out;
}

// One parsed line. `id` is JSON text ready to be put raw into an answer, and `params` points into
// `root`, so code that keeps `params` beyond `on_line` must hold a copy of `root` too.
struct Message {
    std::optional<std::string> id;  // none for a notification
    std::string method;
    std::shared_ptr<Value> root;    // keeps params alive for the request's task
    const Value* params = nullptr;  // null when absent or null
};

class Session {
  public:
    // The runtime source is kept by reference and must outlive the session.
    Session(const std::optional<std::filesystem::path>& project, const RuntimeSource& runtime)
        : m_server(project), m_runtime(runtime) {}

    Result<void, std::string> serve();

  private:
    // The state only moves forward, one step at a time. Tool calls start in Serving alone, so in
    // the two earlier states no task is running.
    enum class State { AwaitInitialize, AwaitInitialized, Serving };

    // Handles one line; a failure ends the session with its text.
    Result<void, std::string> on_line(std::string_view line);
    // Needs `message.id` to be set; `on_line` sends messages without one to `on_notification`.
    Result<void, std::string> on_request(const Message& message);
    void on_notification(const Message& message);
    void call_tool(const Message& message);

    void send(std::string message);
    void answer(std::string_view id, std::string_view result);
    void answer_error(std::string_view id, int code, std::string_view text);

    // Requests being worked on, by id text. A request counts as finished once its answer is
    // written (or dropped, when the client cancelled it), so that the end of the input waits for
    // every answer.
    std::shared_ptr<const StopRequest> begin(const std::string& id);
    bool is_cancelled(const std::string& id);
    void finish(const std::string& id);
    void wait_for_requests();

    TarvicServer m_server;
    const RuntimeSource& m_runtime;
    State m_state = State::AwaitInitialize;

    // Answers come from the reading thread and from tasks; the lock keeps their lines from mixing.
    // It also guards `m_write_error`.
    std::mutex m_write_mutex;
    // The first write failure. Once set, later answers are dropped, and `serve` reports it when
    // the input has ended.
    std::optional<std::string> m_write_error;

    struct InFlight {
        // How many running requests share this id. Two calls sent with id 7 make one entry with
        // count 2 and one stop request, so cancelling 7 stops both; the entry goes when the second
        // finishes.
        int count = 0;
        // Heard by the git work of the request's call, which a cancelled call stops.
        std::shared_ptr<StopRequest> stop = std::make_shared<StopRequest>();
    };
    std::mutex m_flight_mutex;
    std::condition_variable m_flight_done;
    std::map<std::string, InFlight> m_in_flight;
    // The sum of `count` over all entries, which `wait_for_requests` waits to see at zero.
    std::size_t m_flight_count = 0;
};

void Session::send(std::string message) {
    // The newline joins the message before the write, so that the whole line goes out under a
    // single hold of the lock.
    message += '\n';
    std::lock_guard lock(m_write_mutex);
    if (m_write_error) return;
    auto written = platform::write_all(STDOUT_FILENO, message);
    if (!written.ok()) m_write_error = written.error().message();
}

// `id` and `result` are inserted as they are: both must already be JSON text, without a raw line
// break, which would split the message in two for the client.
void Session::answer(std::string_view id, std::string_view result) {
    json::ObjectWriter message;
    message.text("jsonrpc", "2.0").raw("id", id).raw("result", result);
    send(message.finish());
}

void Session::answer_error(std::string_view id, int code, std::string_view text) {
    json::ObjectWriter message;
    message.text("jsonrpc", "2.0").raw("id", id).member("error", [&](std::string& out) {
        json::ObjectWriter error(out);
        error.integer("code", code).text("message", text);
        error.close();
    });
    send(message.finish());
}

// Called on the reading thread before the task is spawned. Were it left to the task, a
// cancellation on the next line could find no entry, and the end of the input could see a count of
// zero with the task still queued.
std::shared_ptr<const StopRequest> Session::begin(const std::string& id) {
    std::lock_guard lock(m_flight_mutex);
    InFlight& entry = m_in_flight[id];
    ++entry.count;
    ++m_flight_count;
    return entry.stop;
}

// Valid only between `begin` and `finish` of the same id, since `at` throws when the entry is
// gone.
bool Session::is_cancelled(const std::string& id) {
    std::lock_guard lock(m_flight_mutex);
    return m_in_flight.at(id).stop->requested();
}

// The last thing a task does with the session. The notification is sent under the lock: otherwise
// the waiter could see zero, return and destroy the session before `notify_all` ran.
void Session::finish(const std::string& id) {
    std::lock_guard lock(m_flight_mutex);
    auto entry = m_in_flight.find(id);
    if (--entry->second.count == 0) m_in_flight.erase(entry);
    --m_flight_count;
    m_flight_done.notify_all();
}

// Runs on the thread that also calls `begin`, so the count can only fall while it waits. It
// returns at once when nothing is running.
void Session::wait_for_requests() {
    std::unique_lock lock(m_flight_mutex);
    m_flight_done.wait(lock, [&] { return m_flight_count == 0; });
}

// Checks the call on the reading thread and answers a malformed one directly; such a call never
// enters the table of running requests.
void Session::call_tool(const Message& message) {
    const std::string id = *message.id;
    // `on_line` lets an array through as params, but a tool call needs named members.
    if (!message.params || !message.params->is_map()) {
        answer_error(id, INVALID_PARAMS, "invalid params: expected an object with `name`");
        return;
    }
    auto reader = rec::MapReader::open(*message.params, "a map");
    auto name = reader->required("name", rec::read_string);
    auto arguments = reader->get("arguments");
    auto task = reader->get("task");
    if (!name.ok() || !arguments.ok() || !task.ok()) {
        const rec::Error& error = !name.ok()        ? name.error()
                                  : !arguments.ok() ? arguments.error()
                                                    : task.error();
        answer_error(id, INVALID_PARAMS, "invalid params: " + error.message);
        return;
    }
    const Value* args = *arguments;
    // `"arguments": null` is treated like a missing key, and the tool reads an empty object.
    if (args && args->is_null()) args = nullptr;
    if (args && !args->is_map()) {
        answer_error(id, INVALID_PARAMS,
                     "invalid params: " + rec::invalid_type(*args, "a map").message);
        return;
    }
    // Only a known tool is refused here. A `task` for an unknown name goes on, and the server
    // answers it with "tool not found".
    if (*task && m_server.get_tool(*name)) {
        answer_error(id, INVALID_PARAMS, "Tool does not support task-based invocation");
        return;
    }
    std::shared_ptr<const StopRequest> stop = begin(id);
    // The captured `root` keeps the value `args` points into alive after `on_line` has returned,
    // and `stop` keeps the stop request alive. `this` stays valid because `serve` waits for the
    // running requests before it returns.
    m_runtime().spawn([this, id, stop, root = message.root, name = std::move(name).value(), args] {
        CallResult result = [&] {
            // The scope ends with the inner lambda, so it covers the tool's work and not the
            // writing of the answer.
            const StopScope scope(*stop);
            return m_server.call_tool(name, args);
        }();
        // Checked once, after the tool has returned; a cancellation that arrives later no longer
        // holds the answer back.
        if (is_cancelled(id)) {
            // The client gave up on it: no answer.
        } else if (result.ok()) {
            // A tool that failed also comes this way, as a result with `isError` true. The branch
            // below is for an unknown tool or arguments that could not be read.
            answer(id, *result);
        } else {
            answer_error(id, INVALID_PARAMS, result.error());
        }
        finish(id);
    });
}

Result<void, std::string> Session::on_request(const Message& message) {
    const std::string& id = *message.id;
    const std::string& method = message.method;
    // Answered in each state, before the handshake check below.
    if (method == "ping") {
        answer(id, json::ObjectWriter().finish());
        return Ok{};
    }
    if (method == "initialize") {
        answer(id, initialize_result(negotiate(message.params)));
        // A repeated `initialize` is answered again but does not take a serving session back to
        // the handshake.
        if (m_state == State::AwaitInitialize) m_state = State::AwaitInitialized;
        return Ok{};
    }
    // A request ahead of its turn gets an error answer and also ends the session: the returned
    // failure goes through `on_line` to `serve`.
    if (m_state != State::Serving) {
        const std::string expected = m_state == State::AwaitInitialize
                                         ? "expected initialize request"
                                         : "expected initialized notification";
        answer_error(id, INVALID_REQUEST, "Invalid Request: " + expected);
        return err(expected + ", got request `" + method + "`");
    }
    if (method == "tools/list") {
        answer(id, m_server.list_tools());
    } else if (method == "tools/call") {
        call_tool(message);
    } else if (method == "resources/list") {
        answer(id, json::ObjectWriter().raw("resources", "[]").finish());
    } else {
        answer_error(id, METHOD_NOT_FOUND, method);
    }
    return Ok{};
}

// Nothing is answered here, not even for an unknown method, because a notification has no id to
// answer to.
void Session::on_notification(const Message& message) {
    if (message.method == "notifications/initialized") {
        // Counts only after `initialize`; sent earlier, it is ignored and the state stays as it
        // was.
        if (m_state == State::AwaitInitialized) m_state = State::Serving;
        return;
    }
    if (message.method != "notifications/cancelled" || !message.params) return;
    const Value* request_id =
        message.params->is_map() ? message.params->find("requestId") : nullptr;
    if (!request_id) return;
    // Encoded by the same function as the request's own id, so that the two texts match as keys.
    auto id = id_text(*request_id);
    if (!id.ok()) return;
    std::lock_guard lock(m_flight_mutex);
    // Uses `find` because `operator[]` would add an entry with count 0 for a request already
    // finished or never seen, and no `finish` would remove it.
    if (auto entry = m_in_flight.find(*id); entry != m_in_flight.end()) {
        entry->second.stop->request();
    }
}

// A faulty message is answered and reading goes on, so those paths return Ok. Only a request that
// breaks the handshake order makes this fail.
Result<void, std::string> Session::on_line(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed.ok()) {
        answer_error(NO_ID, PARSE_ERROR, "Parse error: " + parsed.error().text());
        return Ok{};
    }
    Message message;
    // The value moves to its final place before any pointer into it is taken.
    message.root = std::make_shared<Value>(std::move(parsed).value());
    const Value& root = *message.root;
    if (root.is_seq()) {
        answer_error(NO_ID, INVALID_REQUEST, "Invalid Request: batches are not supported");
        return Ok{};
    }
    if (!root.is_map()) {
        answer_error(NO_ID, INVALID_REQUEST, "Invalid Request: expected a JSON object");
        return Ok{};
    }
    const rec::MapReader reader = *rec::MapReader::open(root, "a map");
    // The id is read before the other members so that their errors can be answered under it; until
    // it is known, answers carry `null`.
    auto id = reader.get("id");
    if (!id.ok()) {
        answer_error(NO_ID, INVALID_REQUEST, "Invalid Request: " + id.error().message);
        return Ok{};
    }
    if (*id) {
        auto text = id_text(**id);
        if (!text.ok()) {
            answer_error(NO_ID, INVALID_REQUEST, "Invalid Request: " + text.error());
            return Ok{};
        }
        message.id = std::move(text).value();
    }
    const std::string_view reply_id = message.id ? std::string_view(*message.id) : NO_ID;
    auto version = reader.required("jsonrpc", rec::read_string);
    auto method = reader.get("method");
    auto params = reader.get("params");
    const rec::Error* error = !version.ok()  ? &version.error()
                              : !method.ok() ? &method.error()
                              : !params.ok() ? &params.error()
                                             : nullptr;
    if (error) {
        answer_error(reply_id, INVALID_REQUEST, "Invalid Request: " + error->message);
        return Ok{};
    }
    if (*version != "2.0") {
        answer_error(reply_id, INVALID_REQUEST, "Invalid Request: jsonrpc must be \"2.0\"");
        return Ok{};
    }
    // An answer from the client: this server sends no requests, so there is nothing to match.
    if (!*method && message.id && (root.find("result") || root.find("error"))) return Ok{};
    if (!*method || !(*method)->is_string()) {
        answer_error(reply_id, INVALID_REQUEST, "Invalid Request: method must be a string");
        return Ok{};
    }
    message.method = (*method)->as_string();
    const Value* given = *params;
    if (given && !given->is_null()) {
        if (!given->is_map() && !given->is_seq()) {
            answer_error(reply_id, INVALID_REQUEST,
                         "Invalid Request: params must be an object or an array");
            return Ok{};
        }
        message.params = given;
    }
    if (!message.id) {
        on_notification(message);
        return Ok{};
    }
    return on_request(message);
}

Result<void, std::string> Session::serve() {
    std::string buffer;
    // Where the search for a newline resumes, so bytes already searched are not searched again.
    // After `{"a":1}` + newline + `{"b"`, the first 8 bytes are erased, 4 remain and `scanned` is
    // 4.
    std::size_t scanned = 0;
    // True while the rest of an overlong line is being dropped.
    bool discarding = false;
    std::string chunk(READ_CHUNK, '\0');
    for (;;) {
        const auto n = platform::read_some(STDIN_FILENO, chunk.data(), chunk.size());
        if (!n.ok()) {
            // Running tasks use the session, so it must not be destroyed before they finish.
            wait_for_requests();
            return err("MCP server error: failed to read standard input: " + n.error().message());
        }
        if (*n == 0) break;
        buffer.append(chunk.data(), *n);
        std::size_t start = 0;
        for (;;) {
            const std::size_t newline = buffer.find('\n', scanned);
            if (newline == std::string::npos) break;
            // A view into `buffer`, valid until the erase below.
            std::string_view line(buffer.data() + start, newline - start);
            scanned = start = newline + 1;
            // The newline ends the dropped line, which is refused once, here, however many chunks
            // it took.
            if (discarding) {
                discarding = false;
                answer_error(NO_ID, INVALID_REQUEST, "Invalid Request: message too large");
                continue;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
            if (auto handled = on_line(line); !handled.ok()) {
                // Returns without waiting: `on_line` fails only before the Serving state, when no
                // tool call can be running.
                return err("Failed to start MCP server: " + handled.error());
            }
        }
        buffer.erase(0, start);
        scanned = buffer.size();
        // Only the unfinished line is left in `buffer` here. A line of 200 MiB empties it three
        // times, and `discarding` stays set until the newline.
        if (buffer.size() > MAX_MESSAGE) {
            discarding = true;
            buffer.clear();
            scanned = 0;
        }
    }
    // A last line without its newline still counts as a message.
    if (!discarding && buffer.find_first_not_of(" \t\r") != std::string::npos) {
        if (auto handled = on_line(buffer); !handled.ok()) {
            return err("Failed to start MCP server: " + handled.error());
        }
    }
    if (m_state != State::Serving) {
        return err(std::string("Failed to start MCP server: connection closed: ") +
                   (m_state == State::AwaitInitialize ? "initialize request"
                                                      : "initialized notification"));
    }
    // After this no task can write, so the check below sees the failure of any answer.
    wait_for_requests();
    std::lock_guard lock(m_write_mutex);
    if (m_write_error) {
        return err("MCP server error: failed to write to standard output: " + *m_write_error);
    }
    return Ok{};
}

}  // namespace

Result<void, std::string> run(const std::optional<std::filesystem::path>& project,
                              const RuntimeSource& runtime) {
    // By default, writing to a pipe the client has closed would kill the process. Ignored, the
    // signal gives way to a failed write, which `send` records. The setting holds for the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    Session session(project, runtime);
    return session.serve();
}

}  // namespace tarvic::mcp

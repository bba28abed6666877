// Serving one daemon connection: the request loop, and the table that maps each kind of request
// to its handler. A handler returns what to do (an answer, a stream to run, a stop) and never
// writes to the socket itself.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "daemon/protocol.h"
#include "daemon/request.h"
#include "daemon/response.h"
#include "daemon/state.h"
#include "platform/fd.h"

namespace tarvic::daemon {

// One accepted connection as its task sees it: the socket, the reader of its requests and the
// daemon's state. Answers to requests that a client sent in one go can be held back and written
// together.
class Connection {
  public:
    Connection(platform::Fd fd, std::shared_ptr<DaemonState> state)
        : m_fd(std::move(fd)), m_state(std::move(state)) {}

    int fd() const { return m_fd.get(); }
    DaemonState& state() const { return *m_state; }

    protocol::ProtocolResult<protocol::Request> read_request() {
        return m_reader.read_message<protocol::Request>(fd());
    }
    // A request is waiting in the reader: reading it needs nothing from the socket.
    bool has_buffered_request() const { return m_reader.has_frame(); }

    // Writes the held-back answers, then this one.
    protocol::ProtocolResult<void> write(const protocol::Response& response);
    // Holds the answer back until the next write or flush.
    protocol::ProtocolResult<void> hold(const protocol::Response& response);
    protocol::ProtocolResult<void> flush();

  private:
    platform::Fd m_fd;
    std::shared_ptr<DaemonState> m_state;
    protocol::FrameReader m_reader;
    std::string m_held;
};

// How a stream left its connection.
enum class StreamEnd { BackToRequests, EndConnection };

// What a stream does after one of its sources had its turn.
enum class StreamStep { Continue, End, EndConnection };

// What the request loop does with a request.
struct Reply {
    // Written as one frame.
    std::optional<protocol::Response> answer;
    // Run after the answer (if any); it owns the connection until it returns.
    std::function<StreamEnd(Connection&)> stream;
    // After writing the answer (a failure ignored), stop the daemon and end this task at once.
    bool stop_daemon = false;

    static Reply answer_with(protocol::Response response) {
        Reply reply;
        reply.answer = std::move(response);
        return reply;
    }
    static Reply error(std::string message) {
        return answer_with(protocol::response::Error{std::move(message)});
    }
};

// A request kind's handler.
using Handler = std::function<Reply(const protocol::Request&, DaemonState&)>;

template <class R, std::size_t I = 0>
constexpr std::size_t request_index() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, protocol::Request>, R>) {
        return I;
    } else {
        return request_index<R, I + 1>();
    }
}

// The handler of every request kind. A kind without one of its own is answered Error "{Kind} is
// not available yet".
class RequestHandlers {
  public:
    RequestHandlers();

    void set(std::size_t kind, Handler handler);

    // Handles requests of type R with `handler(const R&, DaemonState&)`.
    template <class R, class F>
    void on(F handler) {
        set(request_index<R>(),
            [handler = std::move(handler)](const protocol::Request& request, DaemonState& state) {
                return handler(std::get<R>(request), state);
            });
    }

    Reply dispatch(const protocol::Request& request, DaemonState& state) const;

  private:
    std::array<Handler, std::variant_size_v<protocol::Request>> m_handlers;
};

// The handlers of the daemon itself: Ping, Status, Shutdown, PublishChange, the change stream and
// the two unsubscribe requests outside a stream, and the session requests.
RequestHandlers base_handlers();

// The session requests, on the daemon's session registry.
void add_session_handlers(RequestHandlers& handlers);

// Serves one connection until the client leaves, a frame cannot be read or an answer cannot be
// written, or the client asks the daemon to shut down.
void handle_client(platform::Fd fd, std::shared_ptr<DaemonState> state);

// A stream's turn at the goodbye channel: a shutdown reason is written as Goodbye (a failure
// ignored; `before` runs first) and ends the stream; a lost reason or a closed channel ends it
// without a word.
StreamStep take_goodbye(Connection& connection, Broadcast<std::string>::Receiver& goodbye,
                        const std::function<void()>& before = {});

// The change stream of SubscribeChanges, until unsubscribe, goodbye, a failed write or the
// client's leaving.
StreamEnd run_change_stream(Connection& connection, const std::optional<std::string>& project_id);

}  // namespace tarvic::daemon

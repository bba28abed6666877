// DaemonClient: how every other process reaches the per-user daemon. It finds a running daemon,
// replaces one that speaks another protocol version, starts one when none answers, sends one
// typed request per call and reads its one answer, retrying once on a fresh connection when the
// connection itself failed. A subscription turns a client into a stream of events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/event_source.h"
#include "daemon/protocol.h"
#include "daemon/request.h"
#include "daemon/response.h"
#include "daemon/spawn.h"
#include "daemon/sys.h"
#include "daemon/transport.h"
#include "daemon/types.h"
#include "platform/fd.h"
#include "term/input.h"

namespace tarvic::daemon {

struct ClientError {
    enum class Kind : std::uint8_t {
        Protocol,
        Io,
        Spawn,
        Daemon,
        UnexpectedResponse,
        NotConnected
    };

    Kind kind = Kind::Io;
    // Protocol, Io and Spawn: the failure; Daemon: the message of the Error answer.
    std::variant<std::monostate, protocol::ProtocolError, sys::IoError, spawn::SpawnError,
                 std::string>
        cause;

    static ClientError from(protocol::ProtocolError error);
    static ClientError from(sys::IoError error);
    static ClientError from(spawn::SpawnError error);
    static ClientError daemon(std::string message);
    static ClientError unexpected_response();
    static ClientError not_connected();

    // "protocol error: {}", "I/O error: {}", "spawn error: {}", "daemon returned error: {}",
    // "unexpected response from daemon" or "not connected to daemon".
    std::string message() const;

    // The connection broke (I/O error, closed, not connected), as opposed to a bad answer.
    bool is_connection_failure() const;
};

template <class T>
using ClientResult = Result<T, ClientError>;

// The daemon's sign-in answers, field for field.
using GitAuthStartResult = protocol::response::GitAuthStarted;
using GitAuthPollResult = protocol::response::GitAuthPoll;

// One connection to the daemon: its socket and the reader of its answers, which keeps bytes
// read ahead and so moves with it.
struct Link {
    platform::Fd fd;
    protocol::FrameReader reader;
};

class SessionEventStream;
class ChangeStream;

class DaemonClient {
  public:
    // How long a client waits after asking a daemon of another protocol version to shut down.
    static constexpr int REPLACE_PAUSE_MS = 200;
    // Between two attempts to reach a daemon that was just started.
    static constexpr int START_POLL_MS = 100;

    // Connects to the daemon, first starting it when nothing answers and replacing one that
    // speaks another protocol version (one start-up at a time per process).
    static ClientResult<DaemonClient> connect();
    // Connects without ever starting a daemon; ClientError::Io when nothing answers.
    static ClientResult<DaemonClient> connect_to_endpoint(
        const transport::Endpoint& endpoint = transport::Endpoint::default_for_daemon());

    DaemonClient(DaemonClient&&) noexcept = default;
    DaemonClient& operator=(DaemonClient&&) noexcept = default;

    // One request and its answer (an Error answer included). When the connection fails, connects
    // again (starting a daemon if needed) and sends the request once more, unless it is a
    // WriteSession or SendInput whose frame was written in full.
    ClientResult<protocol::Response> request(const protocol::Request& request);
    // One exchange on the current connection, without a retry.
    ClientResult<protocol::Response> request_inner(const protocol::Request& request);

    // Typed requests: an Error answer is ClientError::Daemon, any answer of another kind
    // ClientError::UnexpectedResponse.
    ClientResult<void> ping();
    ClientResult<protocol::DaemonStatus> status();
    ClientResult<void> shutdown();
    ClientResult<types::SessionInfo> create_session(const types::CreateSessionOptions& options);
    ClientResult<std::vector<types::SessionInfo>> list_sessions(
        std::optional<std::string> project_path);
    // None when the daemon knows no such session.
    ClientResult<std::optional<types::SessionInfo>> get_session_info(std::string session_id);
    ClientResult<void> write_session(std::string session_id, std::vector<std::uint8_t> data);
    ClientResult<void> send_input(std::string session_id, term::InputEvent event);
    ClientResult<void> resize_session(std::string session_id, std::uint16_t cols,
                                      std::uint16_t rows);
    ClientResult<void> kill_session(std::string session_id, bool remove);
    ClientResult<void> rename_session(std::string session_id, std::string label);
    ClientResult<void> notify_session(std::string session_id, std::optional<std::string> title,
                                      std::string body);
    ClientResult<protocol::response::ScrollbackRange> get_scrollback_range(std::string session_id,
                                                                           std::uint64_t start,
                                                                           std::uint32_t count);
    ClientResult<std::optional<std::string>> get_git_credential(std::string host);
    ClientResult<void> store_git_credential(std::string host, std::string token);
    ClientResult<void> delete_git_credential(std::string host);
    ClientResult<GitAuthStartResult> start_git_auth(std::string provider);
    ClientResult<GitAuthPollResult> poll_git_auth(std::string provider, std::string device_code);
    ClientResult<void> publish_change(ChangeNotification change);

    // Subscribes to a session's events with the subscriber tag "cli", without a retry. The
    // connection goes to the stream; on a failure it is closed.
    ClientResult<SessionEventStream> subscribe_session(std::string session_id) &&;
    // Subscribes to the change broker (only `project_id`'s changes when given), without a retry.
    ClientResult<ChangeStream> subscribe_changes(std::optional<std::string> project_id) &&;

  private:
    friend class ChangeStream;
    explicit DaemonClient(Link link) : m_link(std::move(link)) {}

    // request_inner that also tells whether the request's frame went out in full.
    ClientResult<protocol::Response> exchange(const protocol::Request& request, bool& written);

    Link m_link;
};

// The events of one session, streamed after SubscribeSession. Dropping it closes the connection.
class SessionEventStream {
  public:
    // The next event; none at the end of the stream (Goodbye or the daemon closed the
    // connection). Heartbeats are skipped.
    ClientResult<std::optional<types::SessionEvent>> next();
    // Shuts the connection down from another thread, so that a next() blocked there ends the
    // stream. Meant for a stream that has not ended yet.
    void interrupt() const;
    // The reason of the Goodbye that ended the stream, if one did.
    std::optional<std::string> goodbye_reason() const {
        return m_said_goodbye ? std::optional<std::string>(m_goodbye) : std::nullopt;
    }

  private:
    friend class DaemonClient;
    explicit SessionEventStream(Link link) : m_link(std::move(link)), m_socket(m_link.fd.get()) {}

    Link m_link;
    // The connection's descriptor as interrupt() reads it, apart from the link that next() owns.
    int m_socket = -1;
    bool m_said_goodbye = false;
    std::string m_goodbye;
};

// The change notifications of the broker, streamed after SubscribeChanges.
class ChangeStream {
  public:
    struct Event {
        enum class Kind : std::uint8_t { Change, Heartbeat, Goodbye, Closed };
        Kind kind = Kind::Closed;
        ChangeNotification change;  // Change
        std::string reason;         // Goodbye
    };

    // The next change, heartbeat or end of the stream.
    ClientResult<Event> next();
    // Ends the subscription and gives the connection back as a client, once every answer the
    // stream still had in flight has been read.
    ClientResult<DaemonClient> unsubscribe() &&;

  private:
    friend class DaemonClient;
    explicit ChangeStream(Link link) : m_link(std::move(link)) {}

    Link m_link;
};

}  // namespace tarvic::daemon

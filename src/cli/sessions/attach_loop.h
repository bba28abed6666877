// The running attach. One thread waits on everything at once: the terminal's keystrokes, the
// session's stream, the answers on the writer connection and window-size changes, so that a
// keystroke goes out and its echo comes back without a hand-off between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/sessions/mode_tracker.h"
#include "daemon/client.h"

namespace tarvic::cli::sessions {

// The writer connection: keystrokes and window sizes, one request at a time, each answered before
// the next goes out, so that the two never interleave on the wire. Its answers are read when the
// connection is readable, so waiting for one never holds up the session's output. A request whose
// connection breaks is sent once more on a fresh connection, unless it carried keystrokes and was
// written in full: those must not reach the session twice.
class SessionWriter {
  public:
    explicit SessionWriter(daemon::Link link) : m_link(std::move(link)) {}

    // Sends `request` and waits here for its answer.
    daemon::ClientResult<daemon::protocol::Response> exchange(daemon::protocol::Request request);
    // Sends `request`; its answer comes from receive() once fd() is readable. Fails when the
    // request could not be written, also not on a fresh connection.
    daemon::ClientResult<void> send(daemon::protocol::Request request);
    // The answer of the request in flight; none while the request, sent again on a fresh
    // connection, waits for that connection's answer.
    std::optional<daemon::ClientResult<daemon::protocol::Response>> receive();

    // Whether a request waits for its answer.
    bool busy() const { return m_request.has_value(); }
    // Whether receive() can go on without waiting; takes what the connection holds now.
    bool answer_ready() { return m_link.reader.ready(m_link.fd.get()); }
    int fd() const { return m_link.fd.get(); }

  private:
    // The request in flight written on the connection.
    daemon::ClientResult<void> write_request();
    // After a connection failure: the request written on a fresh connection, once per request.
    daemon::ClientResult<void> send_again(daemon::ClientError failure);

    daemon::Link m_link;
    std::optional<daemon::protocol::Request> m_request;
    bool m_sent_again = false;
};

// Subscribes the connection `link` to the session's events with the tag "cli".
daemon::ClientResult<void> subscribe_link(daemon::Link& link, const std::string& session_id);

// The answer as success: an Error answer is the daemon's message, any other kind unexpected.
daemon::ClientResult<void> ok_answer(daemon::ClientResult<daemon::protocol::Response> answer);

// `text` with each line feed written as `ends` asks.
std::string with_line_ends(std::string_view text, LineEnds ends);

// Runs the attach until the session exits, the stream ends or fails, or the person presses the
// detach key, and returns the line that tells how it ended (empty after the detach key), for the
// caller to write once it has given the terminal back. The session's output is followed in
// `modes`, and so are the notices written meanwhile on standard error, their line feeds as the
// tracker's line ends ask; a signal that ends the process while the terminal is raw writes the
// farewell of the latest modes.
std::string run_attach_loop(const std::string& session_id, daemon::Link stream,
                            SessionWriter& writer, ModeTracker& modes);

}  // namespace tarvic::cli::sessions

// The attach loop and its writer connection.
#include "cli/sessions/attach_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <variant>

#include "base/base64.h"
#include "cli/sessions/attach.h"
#include "cli/sessions/detach_key.h"
#include "cli/sessions/raw_terminal.h"
#include "commands/stdio.h"
#include "daemon/transport.h"
#include "platform/error.h"
#include "platform/io.h"
#include "platform/terminal.h"

namespace tarvic::cli::sessions {

namespace {

namespace req = daemon::protocol::request;
namespace resp = daemon::protocol::response;
namespace event = daemon::types::session_event;
using daemon::ClientError;
using daemon::ClientResult;
using daemon::protocol::Request;
using daemon::protocol::Response;

// The attach's own texts, on standard error, and the session's output, on standard output: both
// followed in the tracker, whose farewell a signal that ends the process then writes.
class UserTerminal {
  public:
    explicit UserTerminal(ModeTracker& modes) : m_modes(modes) {}

    void say(std::string_view text) const {
        const std::string written = with_line_ends(text, m_modes.line_ends());
        (void)commands::write_stderr(written);
        m_modes.feed(written);
    }

    // The farewell is brought up to date before the output goes out: a signal while it is being
    // written finds the one for the terminal as the write leaves it.
    void show(std::string_view output) {
        m_modes.feed(output);
        if (m_modes.farewell_version() != m_farewell_version) {
            m_farewell_version = m_modes.farewell_version();
            RawTerminal::set_farewell(m_modes.farewell());
        }
        (void)platform::write_all(STDOUT_FILENO, output);
    }

  private:
    ModeTracker& m_modes;
    std::uint64_t m_farewell_version = 0;
};

// After a step: none while the loop goes on, or the line that tells how it ended.
using Ending = std::optional<std::string>;

ClientResult<Response> read_answer(daemon::Link& link) {
    auto read = link.reader.read_message<Response>(link.fd.get());
    if (!read.ok()) return err(ClientError::from(std::move(read).error()));
    return std::move(*read);
}

// SIGWINCH as a byte on a pipe that the loop polls, and as a flag: a change signalled while a
// poll that found keys was returning shows in the flag alone, before those keys are sent.
std::atomic<int> g_winch_fd{-1};
std::atomic<bool> g_window_changed{false};

extern "C" void note_window_change(int) {
    const int saved = errno;
    g_window_changed.store(true);
    const int fd = g_winch_fd.load();
    if (fd >= 0) (void)!::write(fd, "w", 1);
    errno = saved;
}

class WindowChanges {
  public:
    WindowChanges() {
        auto pipe = platform::make_pipe();
        if (!pipe.ok()) return;
        m_pipe = std::move(*pipe);
        ::fcntl(m_pipe.write.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(m_pipe.read.get(), F_SETFL, O_NONBLOCK);
        g_winch_fd.store(m_pipe.write.get());
        struct sigaction action {};
        action.sa_handler = note_window_change;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        m_installed = ::sigaction(SIGWINCH, &action, &m_previous) == 0;
    }
    ~WindowChanges() {
        if (m_installed) ::sigaction(SIGWINCH, &m_previous, nullptr);
        g_winch_fd.store(-1);
    }
    WindowChanges(const WindowChanges&) = delete;
    WindowChanges& operator=(const WindowChanges&) = delete;

    // The descriptor that becomes readable on a change; -1 when no listener could be set up.
    int fd() const { return m_installed ? m_pipe.read.get() : -1; }
    bool changed() const { return g_window_changed.load(); }
    void drain() const {
        char buffer[64];
        while (::read(m_pipe.read.get(), buffer, sizeof buffer) > 0) {
        }
        // After the pipe: a change signalled in between leaves a byte for the next poll.
        g_window_changed.store(false);
    }

  private:
    platform::Pipe m_pipe;
    struct sigaction m_previous {};
    bool m_installed = false;
};

// How long the answer to a request may wait for a wake-up that takes it along.
constexpr int ANSWER_WAIT_MS = 20;

// Whether the loop goes on after reading keys.
enum class Flow : bool { Stop, Go };

// Room beyond a chunk of keystrokes for the rest of a sequence its end cut off, and how long
// that rest may take: a terminal sends a key's sequence at once, so only a read that took part
// of one (or filled the chunk) waits, and never for long.
constexpr std::size_t CUT_SEQUENCE_ROOM = 64;
constexpr auto CUT_SEQUENCE_WAIT = std::chrono::milliseconds(50);

// BUFFER holds SIZE bytes read from the terminal. A sequence cut off at their end is read to its
// end, up to CAPACITY bytes in all, so that a detach key it may be is judged whole. A lone ESC or
// ESC [ is a key of its own too: it goes as it is unless more has arrived already, or the read
// filled the chunk (more is then on its way). The size then held.
std::size_t read_cut_sequence(char* buffer, std::size_t size, std::size_t capacity) {
    const auto deadline = std::chrono::steady_clock::now() + CUT_SEQUENCE_WAIT;
    const bool filled = size >= INPUT_CHUNK;
    for (ChunkEnd end = chunk_end({buffer, size}); end != ChunkEnd::Settled && size < capacity;
         end = chunk_end({buffer, size})) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const bool waits = filled || end == ChunkEnd::Unfinished;
        const auto wait = waits ? std::max<std::int64_t>(left.count(), 0) : 0;
        const int ready = ::poll(&input, 1, static_cast<int>(wait));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        // A failure or the end of input is met again by the next read.
        const ssize_t more = ::read(STDIN_FILENO, buffer + size, capacity - size);
        if (more <= 0) break;
        size += static_cast<std::size_t>(more);
    }
    return size;
}

// Acts on one event of the session.
Ending show(const daemon::types::SessionEvent& item, UserTerminal& terminal) {
    if (const auto* data = std::get_if<event::Data>(&item)) {
        // Undecodable data and failed writes are dropped: the screen is all they could reach.
        if (const auto bytes = base64::decode(data->data)) terminal.show(*bytes);
        return std::nullopt;
    }
    if (const auto* note = std::get_if<event::Notification>(&item)) {
        if (note->title) terminal.say("\n[" + *note->title + "] " + note->body + "\n");
        return std::nullopt;
    }
    if (const auto* exit = std::get_if<event::Exit>(&item)) {
        return "\n\nSession exited (code: " + exit_code_text(exit->exit_code) + ")\n";
    }
    return std::nullopt;
}

std::string stream_failed(const ClientError& error) {
    return "\n\nDaemon stream error: " + error.message() + "\n";
}

constexpr std::string_view STREAM_LOST = "\n\nConnection to daemon lost.\n";

// Acts on the next answer of the stream connection: an event, a heartbeat (skipped) or the end
// of the stream (a Goodbye or a closed connection).
Ending on_streamed(daemon::Link& stream, UserTerminal& terminal) {
    auto read = stream.reader.read_message<Response>(stream.fd.get());
    if (!read.ok()) {
        if (read.error().kind == daemon::protocol::ProtocolError::Kind::ConnectionClosed) {
            return std::string(STREAM_LOST);
        }
        return stream_failed(ClientError::from(std::move(read).error()));
    }
    if (std::holds_alternative<resp::Heartbeat>(*read)) return std::nullopt;
    if (auto* streamed = std::get_if<resp::SessionEvent>(&*read)) {
        return show(streamed->event, terminal);
    }
    if (std::holds_alternative<resp::Goodbye>(*read)) return std::string(STREAM_LOST);
    if (auto* error = std::get_if<resp::Error>(&*read)) {
        return stream_failed(ClientError::daemon(error->message));
    }
    return stream_failed(ClientError::unexpected_response());
}

class AttachLoop {
  public:
    AttachLoop(const std::string& session_id, daemon::Link stream, SessionWriter& writer,
               UserTerminal terminal)
        : m_id(session_id), m_stream(std::move(stream)), m_writer(writer), m_terminal(terminal) {}

    std::string run() {
        for (;;) {
            // Frames read ahead with an earlier one are taken before waiting again.
            while (m_stream.reader.has_frame()) {
                if (auto ending = on_streamed(m_stream, m_terminal)) return std::move(*ending);
            }
            if (m_resize_wanted && !m_writer.busy()) send_resize();
            const bool busy = m_writer.busy();
            const bool awaiting = busy && m_answer_needed;
            pollfd fds[4] = {{m_stream.fd.get(), POLLIN, 0},
                             {m_reading && !awaiting ? STDIN_FILENO : -1, POLLIN, 0},
                             {awaiting ? m_writer.fd() : -1, POLLIN, 0},
                             {m_changes.fd(), POLLIN, 0}};
            const int ready = ::poll(fds, std::size(fds), busy && !awaiting ? ANSWER_WAIT_MS : -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return "\n\nDaemon stream error: " + platform::system_message(errno) + "\n";
            }
            if (ready == 0) m_answer_needed = true;
            if (fds[3].revents != 0 || m_changes.changed()) {
                m_changes.drain();
                m_resize_wanted = true;
            }
            if (fds[2].revents != 0) take_answer();
            if (fds[0].revents != 0) {
                if (auto ending = on_streamed(m_stream, m_terminal)) return std::move(*ending);
                // The answer usually came before the output it caused: taken now, it costs no
                // wake-up of its own.
                if (m_writer.busy() && m_writer.answer_ready()) take_answer();
            }
            // The next request waits for the answer to the last one.
            if (m_writer.busy() && (m_resize_wanted || fds[1].revents != 0)) {
                m_answer_needed = true;
                continue;
            }
            // A size that changed before keys were typed reaches the session before them.
            if (m_resize_wanted) send_resize();
            // The detach key: the attach ends without a line of its own.
            if (fds[1].revents != 0 && !m_writer.busy() && forward_input() == Flow::Stop) return {};
        }
    }

  private:
    // One chunk of keystrokes; Stop on the detach key.
    Flow forward_input() {
        char buffer[INPUT_CHUNK + CUT_SEQUENCE_ROOM];
        const ssize_t n = ::read(STDIN_FILENO, buffer, INPUT_CHUNK);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Flow::Go;
        if (n < 0) {
            m_terminal.say("\nStdin error: " + platform::system_message(errno) + "\n");
            m_reading = false;
            return Flow::Go;
        }
        if (n == 0) {  // the end of input: the output keeps flowing
            m_reading = false;
            return Flow::Go;
        }
        const std::string_view chunk(
            buffer, read_cut_sequence(buffer, static_cast<std::size_t>(n), sizeof buffer));
        // The whole chunk is dropped, the bytes before the detach key too.
        if (holds_detach_key(chunk)) return Flow::Stop;
        m_in_flight = InFlight::Keystrokes;
        auto sent = m_writer.send(
            req::WriteSession{m_id, std::vector<std::uint8_t>(chunk.begin(), chunk.end())});
        if (!sent.ok()) write_failed(sent.error());
        return Flow::Go;
    }

    void send_resize() {
        m_resize_wanted = false;
        // A failed query reads as 0 by 0, which is sent as it is.
        const auto size = platform::window_size(STDOUT_FILENO).value_or(platform::WindowSize{});
        m_in_flight = InFlight::Resize;
        // Failures of resizes are not reported.
        (void)m_writer.send(req::ResizeSession{m_id, size.cols, size.rows});
    }

    void take_answer() {
        m_answer_needed = false;
        auto answer = m_writer.receive();
        if (!answer) return;
        if (m_in_flight != InFlight::Keystrokes) return;
        if (auto done = ok_answer(std::move(*answer)); !done.ok()) write_failed(done.error());
    }

    // Input forwarding ends; the output keeps flowing.
    void write_failed(const ClientError& error) {
        m_terminal.say("\nFailed to write to session: " + error.message() + "\n");
        m_reading = false;
    }

    enum class InFlight : std::uint8_t { Keystrokes, Resize };

    const std::string& m_id;
    daemon::Link m_stream;
    SessionWriter& m_writer;
    UserTerminal m_terminal;
    WindowChanges m_changes;
    bool m_reading = true;
    bool m_resize_wanted = false;
    // Whether the loop waits for the writer's answer instead of taking it along with the next
    // wake-up (output, a keystroke or ANSWER_WAIT_MS without either).
    bool m_answer_needed = false;
    InFlight m_in_flight = InFlight::Resize;
};

}  // namespace

ClientResult<void> SessionWriter::write_request() {
    auto sent = daemon::protocol::write_message(m_link.fd.get(), *m_request);
    if (!sent.ok()) return err(ClientError::from(std::move(sent).error()));
    return Ok{};
}

ClientResult<void> SessionWriter::send_again(ClientError failure) {
    if (m_sent_again) {
        m_request.reset();
        return err(std::move(failure));
    }
    m_sent_again = true;
    auto fd = daemon::transport::connect();
    if (!fd.ok()) {
        m_request.reset();
        return err(ClientError::from(std::move(fd).error()));
    }
    m_link = daemon::Link{std::move(*fd), {}};
    auto written = write_request();
    if (!written.ok()) m_request.reset();
    return written;
}

ClientResult<void> SessionWriter::send(Request request) {
    m_request = std::move(request);
    m_sent_again = false;
    auto written = write_request();
    if (written.ok()) return Ok{};
    if (written.error().is_connection_failure()) return send_again(std::move(written).error());
    m_request.reset();
    return written;
}

std::optional<ClientResult<Response>> SessionWriter::receive() {
    auto answer = read_answer(m_link);
    const bool keystrokes = std::holds_alternative<req::WriteSession>(*m_request);
    if (!answer.ok() && answer.error().is_connection_failure() && !keystrokes) {
        auto again = send_again(answer.error());
        if (again.ok()) return std::nullopt;
        return ClientResult<Response>(err(std::move(again).error()));
    }
    m_request.reset();
    return answer;
}

ClientResult<Response> SessionWriter::exchange(Request request) {
    TRY(send(std::move(request)));
    for (;;) {
        if (auto answer = receive()) return std::move(*answer);
    }
}

ClientResult<void> subscribe_link(daemon::Link& link, const std::string& session_id) {
    auto sent = daemon::protocol::write_message(link.fd.get(),
                                                Request{req::SubscribeSession{session_id, "cli"}});
    if (!sent.ok()) return err(ClientError::from(std::move(sent).error()));
    const Response answer = TRY(read_answer(link));
    if (std::holds_alternative<resp::SubscribeOk>(answer)) return Ok{};
    if (auto* error = std::get_if<resp::Error>(&answer))
        return err(ClientError::daemon(error->message));
    return err(ClientError::unexpected_response());
}

ClientResult<void> ok_answer(ClientResult<Response> answer) {
    if (!answer.ok()) return err(std::move(answer).error());
    if (std::holds_alternative<resp::Ok>(*answer)) return Ok{};
    if (auto* error = std::get_if<resp::Error>(&*answer)) {
        return err(ClientError::daemon(std::move(error->message)));
    }
    return err(ClientError::unexpected_response());
}

std::string with_line_ends(std::string_view text, LineEnds ends) {
    if (ends == LineEnds::Lf) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string run_attach_loop(const std::string& session_id, daemon::Link stream,
                            SessionWriter& writer, ModeTracker& modes) {
    return AttachLoop(session_id, std::move(stream), writer, UserTerminal(modes)).run();
}

}  // namespace tarvic::cli::sessions

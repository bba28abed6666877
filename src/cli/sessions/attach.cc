// The attach loop. The main thread reads the session's stream and writes its output; one input
// thread forwards keystrokes and window-size changes over the writer connection (so the two never
// interleave on the wire) and, on the detach key, wakes the main thread by shutting the stream's
// connection down.
#include "cli/sessions/attach.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <variant>
#include <vector>

#include "base/base64.h"
#include "cli/sessions/lookup.h"
#include "cli/sessions/raw_terminal.h"
#include "commands/context.h"
#include "commands/stdio.h"
#include "fs/provider.h"
#include "launcher/launcher.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/terminal.h"

namespace tarvic::cli::sessions {

namespace {

namespace event = daemon::types::session_event;
using daemon::SessionEventStream;
using daemon::types::SessionStatus;

void say(std::string_view text) { (void)commands::write_stderr(text); }

platform::WindowSize terminal_size() {
    return platform::window_size(STDOUT_FILENO).value_or(platform::WindowSize{});
}

// SIGWINCH as a byte on a pipe that the input thread polls.
std::atomic<int> g_winch_fd{-1};

extern "C" void note_window_change(int) {
    const int saved = errno;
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
    void drain() const {
        char buffer[64];
        while (::read(m_pipe.read.get(), buffer, sizeof buffer) > 0) {
        }
    }

  private:
    platform::Pipe m_pipe;
    struct sigaction m_previous {};
    bool m_installed = false;
};

// The input side of one attach: keystrokes and window changes to the daemon.
class Forwarder {
  public:
    Forwarder(std::string session_id, DaemonClient writer, const SessionEventStream& stream)
        : m_id(std::move(session_id)), m_writer(std::move(writer)), m_stream(stream) {}

    bool start() {
        auto stop = platform::make_pipe();
        if (!stop.ok()) return false;
        m_stop = std::move(*stop);
        m_thread = std::thread([this] { run(); });
        return true;
    }
    // Ends the thread and waits for it.
    void stop() {
        if (!m_thread.joinable()) return;
        (void)platform::write_all(m_stop.write.get(), "s");
        m_thread.join();
    }
    bool detached() const { return m_detached.load(); }
    // Called by the main thread once the stream has ended, so that no detach shuts it down
    // afterwards.
    void stream_ended() { m_stream_ended.store(true); }

  private:
    void run() {
        bool reading = true;
        for (;;) {
            pollfd fds[3] = {{m_stop.read.get(), POLLIN, 0},
                             {m_changes.fd(), POLLIN, 0},
                             {reading ? STDIN_FILENO : -1, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) resize_to_terminal();
            if (reading && fds[2].revents != 0) {
                reading = forward_input();
                if (m_detached.load()) return;
            }
        }
    }

    void resize_to_terminal() {
        m_changes.drain();
        const platform::WindowSize size = terminal_size();
        (void)m_writer.resize_session(m_id, size.cols, size.rows);
    }

    // One chunk of keystrokes; false when input forwarding ends.
    bool forward_input() {
        char buffer[INPUT_CHUNK];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n < 0) {
            say("\nStdin error: " + platform::system_message(errno) + "\n");
            return false;
        }
        if (n == 0) return false;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (chunk.find(DETACH_BYTE) != std::string_view::npos) {
            m_detached.store(true);
            if (!m_stream_ended.load()) m_stream.interrupt();
            return false;
        }
        auto written =
            m_writer.write_session(m_id, std::vector<std::uint8_t>(chunk.begin(), chunk.end()));
        if (!written.ok()) {
            say("\nFailed to write to session: " + written.error().message() + "\n");
            return false;
        }
        return true;
    }

    std::string m_id;
    DaemonClient m_writer;
    const SessionEventStream& m_stream;
    WindowChanges m_changes;
    platform::Pipe m_stop;
    std::thread m_thread;
    std::atomic<bool> m_detached{false};
    std::atomic<bool> m_stream_ended{false};
};

// Acts on one event; false when it ends the attach.
bool show(const daemon::types::SessionEvent& item) {
    if (const auto* data = std::get_if<event::Data>(&item)) {
        if (const auto bytes = base64::decode(data->data)) {
            (void)platform::write_all(STDOUT_FILENO, *bytes);
        }
        return true;
    }
    if (const auto* note = std::get_if<event::Notification>(&item)) {
        if (note->title) say("\n[" + *note->title + "] " + note->body + "\n");
        return true;
    }
    if (const auto* exit = std::get_if<event::Exit>(&item)) {
        say("\n\nSession exited (code: " + exit_code_text(exit->exit_code) + ")\n");
        return false;
    }
    return true;
}

void stream_until_the_end(SessionEventStream& stream, Forwarder& input) {
    for (;;) {
        auto next = stream.next();
        if (input.detached()) return;
        if (!next.ok()) {
            say("\n\nDaemon stream error: " + next.error().message() + "\n");
            return;
        }
        if (!next->has_value()) {
            say("\n\nConnection to daemon lost.\n");
            return;
        }
        if (!show(**next)) return;
    }
}

}  // namespace

std::string exit_code_text(std::optional<std::int32_t> code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::optional<std::string> lookup_artifact_title(const std::optional<std::string>& artifact_id) {
    if (!artifact_id) return std::nullopt;
    auto provider = commands::load_provider(std::nullopt);
    if (!provider.ok()) return std::nullopt;
    auto artifact = provider->load_artifact(*artifact_id);
    if (!artifact) return std::nullopt;
    return artifact->title;
}

Result<void, CliError> do_attach(const std::string& session_id) {
    SessionInfo session;
    {
        DaemonClient lookup = TRY(connect());
        auto info = lookup.get_session_info(session_id);
        if (!info.ok()) {
            return err(CliError::daemon("Failed to get session info: " + info.error().message()));
        }
        if (!info->has_value()) {
            return err(CliError::daemon("Session '" + session_id + "' not found"));
        }
        session = std::move(**info);
    }
    if (session.status == SessionStatus::Exited) {
        return err(CliError::daemon("Session '" + session_id + "' has already exited (code: " +
                                    exit_code_text(session.exit_code) + ")"));
    }
    say("Attaching to session '" + session.label + "' (" + session_id + ")...\n");
    say("Press Ctrl-\\ to detach.\n\n");
    launcher::write_title_sequence(
        session.native_terminal_title(lookup_artifact_title(session.artifact_id)));

    auto subscribed = TRY(connect()).subscribe_session(session_id);
    if (!subscribed.ok()) {
        return err(
            CliError::daemon("Failed to subscribe to session: " + subscribed.error().message()));
    }
    SessionEventStream stream = std::move(subscribed).value();
    DaemonClient writer = TRY(connect());

    const platform::WindowSize size = terminal_size();
    if (size.cols != 0 && size.rows != 0) {
        auto resized = writer.resize_session(session_id, size.cols, size.rows);
        if (!resized.ok()) {
            say("Warning: failed to send initial resize: " + resized.error().message() + "\n");
        }
    }

    auto raw = RawTerminal::enter();
    Forwarder input(session_id, std::move(writer), stream);
    input.start();
    stream_until_the_end(stream, input);
    input.stream_ended();
    input.stop();
    if (raw) raw->restore();
    say("Detached.\n");
    return Ok{};
}

}  // namespace tarvic::cli::sessions

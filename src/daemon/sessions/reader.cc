// The reader thread: program output to the trace, the replay buffer, the command processor and
// the subscribers; at the end, the child's exit.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.h"
#include "base/log.h"
#include "daemon/sessions/subscriber.h"
#include "daemon/sessions/threads.h"
#include "platform/error.h"

namespace tarvic::daemon::sessions {

namespace {

namespace ev = types::session_event;

constexpr std::string_view TARGET = "tarvic_daemon::pty";
constexpr std::size_t CHUNK = 4096;

std::string code_text(std::optional<std::int32_t> code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

void signal_ready(SessionCore& session) {
    {
        std::lock_guard lock(session.ready_mutex);
        session.ready = true;
    }
    session.ready_cv.notify_all();
}

// False when the command processor has gone.
bool forward(SessionCore& session, std::string_view bytes, const CommandQueue::Sender& commands) {
    if (session.trace) trace_data(*session.trace, bytes);
    std::lock_guard lock(session.replay_mutex);
    session.replay.append(bytes);
    if (!commands.send(command::Output{std::string(bytes)})) {
        log::debug(TARGET, "Command-processor channel closed for session {}; reader exiting",
                   session.id);
        return false;
    }
    session.events.send(ev::Data{session.id, base64::encode(bytes)});
    return true;
}

void finish(SessionCore& session, CommandQueue::Sender commands) {
    (void)commands.send(command::Shutdown{});
    commands.reset();
    std::optional<std::int32_t> code;
    {
        auto status = session.child.wait(session.closing->fd());
        if (!status.ok() && status.error() == std::errc::operation_canceled) {
            log::debug(TARGET, "Reader thread of session {} stopped with the daemon", session.id);
            return;
        }
        if (!status.ok()) {
            log::warn(TARGET, "Failed to wait on child for session {}: {}", session.id,
                      status.error().message());
        }
        code = exit_code_of(status);
    }
    std::string project_id;
    std::optional<std::string> artifact_id;
    {
        std::unique_lock lock(session.metadata_mutex);
        session.metadata.status = types::SessionStatus::Exited;
        session.metadata.exit_code = code;
        log::debug(TARGET, "Reader thread exiting for session {} (exit_code: {})", session.id,
                   code_text(code));
        project_id = session.metadata.project_id;
        artifact_id = session.metadata.artifact_id;
    }
    session.broadcast(ev::Exit{session.id, code, false});
    SessionChangeData data;
    data.exit_code = code;
    publish_session_lifecycle(*session.broker, "exited", session.id, std::move(artifact_id),
                              std::move(project_id), data);
    log::info(TARGET, "Session {} reader thread exited (natural exit, code: {})", session.id,
              code_text(code));
}

// How the reading ended.
enum class ReadEnd { Output, DaemonStop };

ReadEnd read_loop(const std::shared_ptr<SessionCore>& session, const platform::Fd& reader,
                  const CommandQueue::Sender& commands) {
    char buffer[CHUNK];
    bool first_output_seen = false;
    pollfd fds[2] = {{reader.get(), POLLIN, 0}, {session->closing->fd(), POLLIN, 0}};
    while (!session->stop_requested.load(std::memory_order_acquire)) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error(TARGET, "PTY read error for session {}: {}", session->id,
                       platform::last_error().message());
            return ReadEnd::Output;
        }
        if (fds[1].revents != 0) return ReadEnd::DaemonStop;
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // EIO: the program and everything else holding the terminal have gone.
            if (errno != EIO) {
                log::error(TARGET, "PTY read error for session {}: {}", session->id,
                           platform::last_error().message());
            }
            return ReadEnd::Output;
        }
        if (n == 0) return ReadEnd::Output;
        if (!first_output_seen) signal_ready(*session);
        if (!forward(*session, std::string_view(buffer, static_cast<std::size_t>(n)), commands)) {
            return ReadEnd::Output;
        }
        first_output_seen = true;
    }
    return ReadEnd::Output;
}

}  // namespace

bool spawn_reader_thread(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                         platform::Fd reader, CommandQueue::Sender commands) {
    return group.start([session = std::move(session), reader = std::move(reader),
                        commands = std::move(commands)]() mutable {
        const ReadEnd end = read_loop(session, reader, commands);
        reader.reset();
        if (end == ReadEnd::DaemonStop) {
            log::debug(TARGET, "Reader thread of session {} stopped with the daemon", session->id);
            return;
        }
        finish(*session, std::move(commands));
    });
}

}  // namespace tarvic::daemon::sessions

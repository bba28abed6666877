// The reader thread: program output to the trace, the replay buffer, the command processor and
// the subscribers; at the end, the child's exit.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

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

// Output read and not yet handed on: the chunks that were ready one after another go out
// together, so that a burst costs the subscribers and the command processor one wake-up, not one
// per chunk. Each chunk is still its own data event and its own command.
struct PendingOutput {
    std::string bytes;
    std::vector<std::size_t> sizes;
};

// Chunks gathered before they are handed on even if more are ready.
constexpr std::size_t BURST = 16 * CHUNK;

// Whether more output waits on `fd`.
bool readable(int fd) {
    pollfd one{fd, POLLIN, 0};
    return ::poll(&one, 1, 0) > 0;
}

// False when the command processor has gone. The subscribers get the bytes from this thread, so
// that output reaches them without waking another (and without waiting for any of them); so does
// the emulator while the processor is idle and the program has fallen quiet. `output` is the
// terminal's side the bytes came from.
bool forward(SessionCore& session, SessionEmulator& emulator, int output, PendingOutput& pending,
             const CommandQueue::Sender& commands) {
    if (pending.sizes.empty()) return true;
    {
        // The replay and the subscribers change together (see SessionCore::replay_mutex).
        std::lock_guard lock(session.replay_mutex);
        const bool subscribed = !session.subscribers.empty();
        std::string frames;
        // Base64 and the members around each chunk.
        if (subscribed) frames.reserve(pending.bytes.size() / 3 * 4 + 128 * pending.sizes.size());
        std::string_view rest = pending.bytes;
        for (const std::size_t size : pending.sizes) {
            const std::string_view chunk = rest.substr(0, size);
            rest.remove_prefix(size);
            session.replay.append(chunk);
            if (subscribed) (void)data_event_frame(frames, session.id, chunk);
        }
        session.subscribers.send_frames(std::move(frames));
    }
    // The output has left before the emulator is fed: a typed key's echo does not wait for it.
    // Output that keeps coming goes to the processor, so that its reading and its feeding
    // overlap.
    const Feed fed = pending.bytes.size() < CHUNK && !readable(output)
                         ? feed_if_idle(session, emulator, commands, pending.bytes, pending.sizes)
                         : Feed::Busy;
    bool open = fed != Feed::Ended;
    std::string_view rest = pending.bytes;
    for (std::size_t i = 0; fed == Feed::Busy && open && i < pending.sizes.size(); ++i) {
        const std::string_view chunk = rest.substr(0, pending.sizes[i]);
        rest.remove_prefix(chunk.size());
        session.queued_output.fetch_add(chunk.size(), std::memory_order_relaxed);
        open = commands.send(command::Output{std::string(chunk)});
    }
    if (!open) {
        log::debug(TARGET, "Command-processor channel closed for session {}; reader exiting",
                   session.id);
    }
    pending.bytes.clear();
    pending.sizes.clear();
    return open;
}

bool stopping(const SessionCore& session) {
    if (session.stop_requested.load(std::memory_order_acquire)) return true;
    pollfd closing{session.closing->fd(), POLLIN, 0};
    return ::poll(&closing, 1, 0) > 0;
}

// Lets the command processor catch up before the next read: the program's output waits in its
// terminal meanwhile, and the daemon's memory stays bounded. Subscribers are never waited for.
void wait_for_room(SessionCore& session) {
    if (session.queued_output.load(std::memory_order_acquire) <= OUTPUT_BACKLOG) return;
    std::unique_lock lock(session.processed.mutex);
    while (session.queued_output.load(std::memory_order_acquire) > OUTPUT_BACKLOG &&
           !stopping(session)) {
        session.processed.room.wait_for(lock, std::chrono::milliseconds(50));
    }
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

ReadEnd read_loop(const std::shared_ptr<SessionCore>& session, SessionEmulator& emulator,
                  const platform::Fd& reader, const CommandQueue::Sender& commands) {
    char buffer[CHUNK];
    PendingOutput pending;
    bool first_output_seen = false;
    PtyInput& input = session->input;
    pollfd fds[3] = {{reader.get(), POLLIN, 0},
                     {session->closing->fd(), POLLIN, 0},
                     {input.wake_fd(), POLLIN, 0}};
    // Output gathered so far goes out before any ending but the daemon's stop.
    const auto hand_on = [&] {
        const bool open = forward(*session, emulator, reader.get(), pending, commands);
        // Without a command processor nothing would make room.
        if (open) wait_for_room(*session);
        return open;
    };
    while (!session->stop_requested.load(std::memory_order_acquire)) {
        // Input that waits for the terminal is written on as the program makes room for it.
        fds[0].events = input.waiting() ? POLLIN | POLLOUT : POLLIN;
        // With output gathered, only a look: nothing more ready means it goes out now.
        const int ready = ::poll(fds, std::size(fds), pending.sizes.empty() ? -1 : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            log::error(TARGET, "PTY read error for session {}: {}", session->id,
                       platform::last_error().message());
            (void)hand_on();
            return ReadEnd::Output;
        }
        if (fds[1].revents != 0) return ReadEnd::DaemonStop;
        if (fds[2].revents != 0) input.clear_wake();
        if ((fds[0].revents & POLLOUT) != 0) input.flush();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            if (!pending.sizes.empty() && !hand_on()) return ReadEnd::Output;
            continue;
        }
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        // The descriptor is non-blocking (for the input's sake).
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            // EIO: the program and everything else holding the terminal have gone.
            if (errno != EIO) {
                log::error(TARGET, "PTY read error for session {}: {}", session->id,
                           platform::last_error().message());
            }
            (void)hand_on();
            return ReadEnd::Output;
        }
        if (n == 0) {
            (void)hand_on();
            return ReadEnd::Output;
        }
        if (!first_output_seen) signal_ready(*session);
        first_output_seen = true;
        const std::string_view chunk(buffer, static_cast<std::size_t>(n));
        if (session->trace) trace_data(*session->trace, chunk);
        pending.bytes.append(chunk);
        pending.sizes.push_back(chunk.size());
        // A read that took less than it could had all there was: it goes out without another
        // look (a typed key's echo, at once).
        const bool drained = chunk.size() < CHUNK;
        if ((drained || pending.bytes.size() >= BURST) && !hand_on()) return ReadEnd::Output;
    }
    (void)hand_on();
    return ReadEnd::Output;
}

}  // namespace

bool spawn_reader_thread(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                         std::shared_ptr<SessionEmulator> emulator, platform::Fd reader,
                         CommandQueue::Sender commands, EventProducers producers) {
    return group.start([session = std::move(session), emulator = std::move(emulator),
                        reader = std::move(reader), commands = std::move(commands),
                        producers = std::move(producers)]() mutable {
        const ReadEnd end = read_loop(session, *emulator, reader, commands);
        // Input still waiting would stay until the session is killed: without this thread
        // nothing writes it on, and a terminal that has hung up takes none of it.
        session->input.close();
        reader.reset();
        if (end == ReadEnd::DaemonStop) {
            log::debug(TARGET, "Reader thread of session {} stopped with the daemon", session->id);
            return;
        }
        finish(*session, std::move(commands));
    });
}

}  // namespace tarvic::daemon::sessions

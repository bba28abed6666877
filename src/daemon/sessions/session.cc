// The child of a session, its pseudo-terminal writes and its description for clients.
#include "daemon/sessions/session.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/error.h"

namespace tarvic::daemon::sessions {

void ScreenCursor::fed(std::size_t bytes, bool shown) {
    std::lock_guard lock(m_mutex);
    m_fed += bytes;
    m_shown = shown;
    // m_waiting changes only under this mutex, so a zero here means no thread can miss the
    // wake-up, and output fed with nobody waiting costs no notify.
    if (m_waiting > 0) m_changed.notify_all();
}

void ScreenCursor::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

// Counts itself in m_waiting before it sleeps, since fed() notifies only when that is above zero.
// The total is counted from the session's first byte: with 4096 bytes fed and a total of 5000, it
// sleeps until 904 more have come.
bool ScreenCursor::shown_after(std::uint64_t total, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.wait_for(lock, limit, [&] { return m_fed >= total || m_closed; });
    --m_waiting;
    return m_shown;
}

Result<void, std::error_code> SessionChild::kill() {
    std::lock_guard lock(m_mutex);
    // The lock is held from this check through the signal, so reap() cannot release the id in
    // between.
    if (m_status) return err(platform::errno_code(ESRCH));
    // The child leads its own session and process group; what it started goes with it.
    if (::kill(-m_pid, SIGKILL) == 0 || ::kill(m_pid, SIGKILL) == 0) return Ok{};
    // Reached only when both signals failed; the error is that of the second, sent to the child
    // alone.
    return err(platform::last_error());
}

Result<std::optional<platform::ExitStatus>, std::error_code> SessionChild::reap() {
    std::lock_guard lock(m_mutex);
    if (m_status) return m_status;
    int status = 0;
    for (;;) {
        // WNOHANG keeps the lock held only briefly; a blocking call here would hold up kill()
        // until the child ended by itself.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) break;
        if (done == 0) return std::optional<platform::ExitStatus>();
        if (errno != EINTR) return err(platform::last_error());
    }
    // Without WUNTRACED or WCONTINUED, waitpid reports only children that have ended, so one not
    // ended by a signal has exited.
    m_status = WIFSIGNALED(status)
                   ? platform::ExitStatus{platform::ExitStatus::Kind::Signaled, WTERMSIG(status)}
                   : platform::ExitStatus{platform::ExitStatus::Kind::Exited, WEXITSTATUS(status)};
    return m_status;
}

Result<platform::ExitStatus, std::error_code> SessionChild::wait(int stop) {
    for (;;) {
        // Declared outside the locked block so that the descriptor stays open through the poll.
        platform::Fd end;
        {
            std::lock_guard lock(m_mutex);
            if (m_status) return *m_status;
            // Not reaped yet, so the id is still this child's.
            end = TRY(platform::watch_end(m_pid));
        }
        pollfd fds[2] = {{end.get(), POLLIN, 0}, {stop, POLLIN, 0}};
        // A negative stop is left out of the poll, and its revents keeps the initial 0.
        if (::poll(fds, stop >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return err(platform::last_error());
        }
        // Looked at first, so a child that has ended yields its status even when stop is readable
        // too.
        if (fds[0].revents != 0) {
            auto status = TRY(reap());
            if (status) return *status;
        } else if (fds[1].revents != 0) {
            return err(platform::errno_code(ECANCELED));
        }
    }
}

Result<std::optional<platform::ExitStatus>, std::error_code> SessionChild::try_wait() {
    return reap();
}

std::optional<std::int32_t> exit_code_of(
    const Result<platform::ExitStatus, std::error_code>& status) {
    if (!status.ok()) return std::nullopt;
    return status->success() ? 0 : 1;
}

types::SessionInfo SessionCore::info() const {
    std::shared_lock lock(metadata_mutex);
    const SessionMetadata& m = metadata;
    return types::SessionInfo{m.id,           m.label,   m.artifact_id, m.action_id, m.code_root,
                              m.session_path, m.pid,     m.status,      m.exit_code, m.cols,
                              m.rows,         m.created, m.needs_input};
}

bool broadcast_final_snapshot(SessionCore& session) {
    std::optional<std::string> snapshot;
    {
        // Copied rather than moved out, so later calls find the snapshot again; the lock is
        // released before the broadcast writes to subscribers.
        std::lock_guard lock(session.final_mutex);
        snapshot = session.final_snapshot;
    }
    if (!snapshot) return false;
    session.broadcast(
        types::session_event::GridDiff{session.id, types::RawJson{std::move(*snapshot)}});
    return true;
}

}  // namespace tarvic::daemon::sessions

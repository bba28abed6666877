// The daemon's run sequence, its accept loop and its way out.
#include "daemon/server.h"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "base/record.h"
#include "daemon/lock.h"
#include "daemon/logging.h"
#include "daemon/paths.h"
#include "daemon/peer_verify.h"
#include "daemon/pid.h"
#include "daemon/sessions/registry.h"
#include "daemon/signals.h"
#include "daemon/spawn.h"
#include "daemon/transport.h"
#include "platform/accept_failures.h"
#include "platform/fd.h"
#include "platform/notifier.h"
#include "platform/open_files.h"

namespace tarvic::daemon::server {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "tarvic_daemon::server";

// Without a pid the message leaves the number out; callers pass none when the recorded process is
// not a live daemon.
std::string already_running(std::optional<pid::Pid> pid) {
    if (!pid) return "Daemon is already running. Use `tarvic daemon restart` to restart it.";
    return fmt::format(
        "Daemon is already running (PID {}). Use `tarvic daemon restart` to restart it.", *pid);
}

// The lifetime lock. While another daemon holds it, wait until that daemon answers on the socket
// (refused: it runs) or lets the lock go (it was on its way out); give up after the start
// time-out.
Result<LifetimeLock, std::string> take_lifetime_lock() {
    // A steady clock keeps the limit right when the system time is changed during the wait.
    const auto deadline = Clock::now() + std::chrono::seconds(spawn::START_TIMEOUT_SECS);
    for (;;) {
        // The lock is tried afresh in each round, since its holder may let go at any time. A
        // result that is ok but empty means that another process holds it; a real error ends the
        // wait at once.
        auto lock = LifetimeLock::try_acquire(paths::lock_path());
        if (!lock.ok()) return err(lock.error().text);
        if (*lock) return std::move(**lock);
        const auto pid = pid::read_pid_file(paths::pid_path());
        // A pid file can outlive the daemon that wrote it, so its number counts only if that
        // process is still a live daemon.
        const bool live = pid && pid::is_live_daemon(*pid);
        // The socket is tried only when the pid is live. At the deadline the answer is a refusal
        // even if nobody replied, and the pid is named only if live.
        if ((live && transport::connect().ok()) || Clock::now() >= deadline) {
            return err(already_running(live ? pid : std::nullopt));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Makes a random UUID in text form from 16 bytes, for use as the daemon generation.
std::string new_generation() {
    std::array<std::uint8_t, 16> bytes{};
    system_random().fill(bytes);
    // The high half of byte 6 becomes 4, the UUID version for random ids, and the top two bits of
    // byte 8 become 10, the standard variant. Bytes of 0xff would turn into 0x4f and 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

void on_signal(DaemonState& state) {
    log::info(TARGET, "Received shutdown signal");
    // The reason is sent before the notifier fires, so whoever wakes on the notifier finds it
    // already sent.
    state.shutdown_tx.send(REASON_SIGNAL);
    state.shutdown.fire();
}

// Failures of the accept loop, logged at most once a second (platform/accept_failures.h).
void report(platform::AcceptFailureLog& failures, std::string_view text) {
    if (failures.due()) log::error(TARGET, "Failed to accept connection: {}", text);
}

// Takes one connection and hands it to a thread of its own. No failure here ends the daemon: each
// one is dropped or logged, and control goes back to the accept loop.
void accept_one(transport::Listener& listener, const std::shared_ptr<DaemonState>& state,
                platform::AcceptFailureLog& failures) {
    auto connection = listener.accept();
    if (!connection.ok()) {
        const platform::AcceptFailure kind = platform::accept_failure_kind(connection.error().code);
        if (kind == platform::AcceptFailure::Transient) return;
        report(failures, connection.error().text);
        // When resources run out, the waiting connection keeps the listener readable, so poll
        // would return at once and the loop would spin. The pause holds up the whole loop, signals
        // included.
        if (kind == platform::AcceptFailure::Exhausted) {
            std::this_thread::sleep_for(platform::ACCEPT_RETRY_PAUSE);
        }
        return;
    }
    // The peer is checked before a thread exists for it, against the daemon's own effective user
    // id, so a refused client costs no thread.
    const auto peer = peer_verify::peer_credentials(connection->get());
    if (auto rejection = peer_verify::verify_peer(peer, ::geteuid())) {
        log::warn(TARGET, "Rejected connection from PID {}: {}", peer_verify::peer_pid_text(peer),
                  *rejection);
        return;
    }
    try {
        // The thread takes over the connection and gets its own copy of the shared pointer, so the
        // state stays alive for as long as a client thread needs it, even after run returns. Being
        // detached, the thread is never joined.
        std::thread(handle_client, std::move(*connection), state).detach();
    } catch (const std::system_error& e) {
        // std::thread throws when the system cannot start another thread. That costs this one
        // client its connection, not the daemon its life.
        report(failures, e.what());
    }
}

void accept_loop(transport::Listener& listener, const std::shared_ptr<DaemonState>& state,
                 int signal_fd) {
    platform::AcceptFailureLog failures;
    while (!state->shutdown.fired()) {
        // A signal_fd of -1 means that no signals are watched: poll skips negative descriptors and
        // leaves their revents at 0.
        std::array<pollfd, 3> fds{{{state->shutdown.fd(), POLLIN, 0},
                                   {listener.fd(), POLLIN, 0},
                                   {signal_fd, POLLIN, 0}}};
        // There is no time-out, so a stop asked for by another thread is noticed through the
        // notifier's descriptor. An interrupted call is simply tried again after the loop
        // condition.
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR) report(failures, sys::IoError::last().text);
            continue;
        }
        // Signals go first, and on_signal fires the notifier, which ends the loop at its next
        // check. A connection that arrives together with a stop is not accepted.
        if (fds[2].revents != 0) {
            on_signal(*state);
        } else if (fds[1].revents != 0 && !state->shutdown.fired()) {
            accept_one(listener, state, failures);
        }
    }
}

Result<std::shared_ptr<DaemonState>, std::string> make_state(const Options& options) {
    auto stop = platform::Notifier::create();
    if (!stop.ok()) return err(stop.error().message());
    auto sessions_closing = platform::Notifier::create();
    if (!sessions_closing.ok()) return err(sessions_closing.error().message());
    const std::string generation = new_generation();
    log::info(TARGET, "Daemon generation: {}", generation);
    auto handlers = std::make_shared<const RequestHandlers>(options.handlers ? options.handlers()
                                                                             : base_handlers());
    return std::make_shared<DaemonState>(generation, std::make_shared<EventBroker>(),
                                         std::move(*stop), std::move(*sessions_closing),
                                         std::move(handlers), options.heartbeat_interval);
}

// An empty result means either that signals were not wanted or that the watcher could not be
// installed. The second is logged but not fatal: the daemon runs on without a signal descriptor.
std::optional<SignalWatcher> watch_signals(const Options& options) {
    if (!options.handle_signals) return std::nullopt;
    // Writes to a client that left fail with EPIPE instead of ending the daemon.
    ::signal(SIGPIPE, SIG_IGN);
    auto watcher = SignalWatcher::install();
    if (watcher.ok()) return std::move(*watcher);
    log::error(TARGET, "{}", watcher.error());
    return std::nullopt;
}

}  // namespace

// The result of unlink is ignored, so a pid file that is already gone does not disturb the
// shutdown.
void cleanup(const fs::path& pid_path) {
    ::unlink(pid_path.c_str());
    log::info(TARGET, "Cleaned up PID file");
}

Result<void, std::string> run(const Options& options) {
    if (auto dirs = paths::ensure_dirs(); !dirs.ok()) return err(dirs.error().text);
    if (options.setup_logging) TRY(setup_logging(options.foreground));
    if (options.raise_open_files) {
        // Every session holds several descriptors and every client one.
        if (auto raised = platform::raise_open_files_limit(); !raised.ok()) {
            log::warn(TARGET, "Failed to raise the limit of open files: {}",
                      raised.error().message());
        }
    }
    // Everything that marks the running daemon, the pid file and the socket, is set up only under
    // this lock. Declared before the listener and the state, it is also destroyed after them, so
    // it is held until run returns.
    const LifetimeLock lock = TRY(take_lifetime_lock());
    const fs::path pid_path = paths::pid_path();
    if (auto written = pid::write_pid_file(pid_path); !written.ok()) {
        return err(written.error().text);
    }
    log::info(TARGET, "Wrote PID file: {}", rec::debug_quote(pid_path.string()));
    auto listener = transport::Listener::bind();
    if (!listener.ok()) return err(listener.error().text);
    log::info(TARGET, "Daemon listening on {}", rec::debug_quote(listener->path().string()));
    const std::shared_ptr<DaemonState> state = TRY(make_state(options));
    const std::optional<SignalWatcher> signals = watch_signals(options);
    // The socket is already bound here, so a caller told of it may connect at once; the connection
    // waits until the accept loop starts.
    if (options.on_listening) options.on_listening(*state);

    accept_loop(*listener, state, signals ? signals->fd() : -1);

    log::info(TARGET, "Shutting down daemon");
    // New connections are shut out first. Client threads are detached and cannot be joined, so the
    // pause is what gives them time before the sessions are closed.
    listener->close();
    std::this_thread::sleep_for(options.exit_pause);
    { [[maybe_unused]] auto dropped = std::move(*listener); }
    state->sessions->close();
    // The pid file goes while the lock is still held, so it cannot be one that a following daemon
    // has written.
    cleanup(pid_path);
    log::info(TARGET, "Daemon exited cleanly");
    return Ok{};
}

// Closing the inherited descriptors has to come before the other run, which opens the lock and the
// socket; done later, it would close those too.
Result<void, std::string> run(bool foreground) {
    // Whatever the starting command left open past the standard streams is not the daemon's to
    // keep (a pipe its own caller reads to the end would never end) nor its sessions' to get.
    platform::close_from(3);
    Options options;
    options.foreground = foreground;
    options.raise_open_files = true;
    return run(options);
}

}  // namespace tarvic::daemon::server

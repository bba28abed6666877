// The daemon's table of live sessions, keyed by the id each client chose: creation with numbered
// labels, every per-session request, kill with its reaper, and the lifecycle changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/keyed_locks.h"
#include "base/result.h"
#include "daemon/event_broker.h"
#include "daemon/sessions/session.h"
#include "daemon/sessions/subscriber.h"
#include "daemon/sessions/thread_group.h"
#include "daemon/types.h"
#include "platform/notifier.h"

namespace tarvic::daemon::sessions {

class SessionRegistry {
  public:
    // `closing` is fired by close() and never cleared.
    SessionRegistry(std::shared_ptr<EventBroker> broker, platform::Notifier closing)
        : m_broker(std::move(broker)),
          m_closing(std::make_shared<const platform::Notifier>(std::move(closing))) {}
    // Closes the registry, as close() does.
    ~SessionRegistry();
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    Result<types::SessionInfo, std::string> create_session(
        const types::CreateSessionOptions& options);
    // With a project path, only the sessions whose code root is exactly that.
    std::vector<types::SessionInfo> list_sessions(
        const std::optional<std::string>& project_path) const;
    std::optional<types::SessionInfo> get_session_info(const std::string& id) const;
    // Runs `action` on the locked session: "Session not found: {}" when there is none.
    Result<void, std::string> with_session(
        const std::string& id,
        const std::function<Result<void, std::string>(ManagedSession&)>& action);
    Result<void, std::string> rename_session(const std::string& id, std::string label);
    Result<void, std::string> resize_session(const std::string& id, std::uint16_t cols,
                                             std::uint16_t rows);
    Result<void, std::string> notify_session(const std::string& id,
                                             std::optional<std::string> title, std::string body);
    Result<void, std::string> send_input_to_session(const std::string& id, term::InputEvent event);
    // JSON text of the range; waits at most 2 s for the command processor.
    Result<std::string, std::string> get_scrollback_range(const std::string& id,
                                                          std::uint64_t start, std::uint32_t count);
    // The replay, the handle and a receiver of the session's events that wakes `wake`.
    Result<Subscription, std::string> subscribe_session(
        const std::string& id, std::string tag, std::shared_ptr<const platform::Notifier> wake);
    // Always succeeds; an unknown id does nothing.
    void kill_session(const std::string& id, bool remove);

    // The daemon's stop: every session's reader and command processor stop and, with the kill
    // reapers, are waited for (a bounded time); the children are not killed or waited for, and
    // their terminals hang up once the sessions' last handles are gone, as at the end of the
    // daemon's process. Later creations are refused with "Daemon is shutting down".
    void close();
    // Session threads (readers, command processors, kill reapers) still running.
    std::size_t running_threads() const { return m_threads.running(); }

    // Types a CreateSession command into the new session once its shell is ready; a long one
    // is sourced from the file the session was created with.
    Result<void, std::string> write_action_command(const std::string& id,
                                                   const std::string& command);

  private:
    using Entry = std::shared_ptr<std::pair<std::mutex, ManagedSession>>;
    Entry find(const std::string& id) const;

    mutable std::shared_mutex m_mutex;
    std::unordered_map<std::string, Entry> m_sessions;
    // Held by a create from its start until its session is in the table.
    KeyedLocks<std::string> m_creating;
    std::mutex m_labels_mutex;
    std::unordered_map<std::string, std::uint32_t> m_label_counters;
    std::shared_ptr<EventBroker> m_broker;
    const std::shared_ptr<const platform::Notifier> m_closing;
    // Guarded by m_mutex.
    bool m_closed = false;
    // Last, so that its threads are waited for before anything else of the registry goes.
    ThreadGroup m_threads;
};

// "Session not found: {}".
std::string session_not_found(const std::string& id);

// The inputs of a spawn, prepared by the registry.
struct SpawnParams {
    std::string id;
    std::string program;
    std::vector<std::string> args;
    std::string cwd;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    SessionMetadata metadata;
    ShellKind shell_kind = ShellKind::Other;
    std::vector<std::pair<std::string, std::string>> env;
    std::shared_ptr<EventBroker> broker;
    std::optional<std::string> trace_dir;
    std::shared_ptr<const platform::Notifier> closing;
    ThreadGroup* threads = nullptr;
};

// Opens the pseudo-terminal, starts the child on it and the session's threads.
Result<ManagedSession, std::string> spawn_pty_session(SpawnParams params);

// The line that makes a shell of `kind` run the file at `path`, ending in a line feed.
std::string build_source_command(ShellKind kind, const std::string& path);

// The name of the file a long command of the session is sourced from, made of its label and the
// start of its id.
std::string command_file_name(std::string_view label, std::string_view session_id);
// The line a CreateSession command is typed as: without its trailing line ends, then one "\n".
std::string command_line(std::string_view command);
// A command line at least this long is sourced from a file instead of typed.
inline constexpr std::size_t COMMAND_FILE_THRESHOLD = 513;
// Writes the file the command line of a new session is sourced from, in the per-user folder of
// command files: "Failed to write the session's command file {path}: {reason}".
Result<std::filesystem::path, std::string> write_command_file(std::string_view label,
                                                              std::string_view session_id,
                                                              std::string_view line);

// Starts the kill reaper for a session taken out of the registry.
void reap_child_thread(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                       CommandQueue::Sender commands, EventProducers producers, bool remove);

}  // namespace tarvic::daemon::sessions

// The session registry: creation, lookup and the per-session requests.
#include "daemon/sessions/registry.h"

#include <chrono>

#include "base/log.h"
#include "base/time.h"
#include "term/encode.h"

namespace tarvic::daemon::sessions {

namespace {

namespace ev = types::session_event;

constexpr std::string_view TARGET = "tarvic_daemon::session";
constexpr auto SCROLLBACK_WAIT = std::chrono::seconds(2);
constexpr auto RESIZE_WAIT = std::chrono::seconds(10);
// Bounds both close() and a create that finds the registry closed after its spawn; the result of
// the join is dropped, so a thread that outlasts the wait does not turn into an error.
constexpr auto STOP_WAIT = std::chrono::seconds(5);
constexpr std::string_view SHUTTING_DOWN = "Daemon is shutting down";

// Resizes use this with a low of 4 for columns and 1 for rows: 0 columns become 4, 5000 become
// 1000.
std::uint16_t clamp(std::uint16_t value, std::uint16_t low) {
    return std::clamp<std::uint16_t>(value, low, 1000);
}

// The most bytes an input event encodes to: a paste's text with its brackets, or a run of
// repeated cursor keys, longer than any single key or mouse report.
std::size_t encoded_size_limit(const term::InputEvent& event) {
    // Six bytes for each of the two bracketed-paste markers, so a paste of 100 bytes counts as
    // 112.
    constexpr std::size_t BRACKETS = 12;
    constexpr std::size_t ARROW = 3;
    if (const auto* paste = std::get_if<term::input_event::Paste>(&event)) {
        return paste->text.size() + BRACKETS;
    }
    // One bound for every event but a paste, whatever its kind: a single key sets aside more than
    // it needs, which spares encoding it here.
    return ARROW * term::encode::MAX_REPEAT;
}

}  // namespace

std::string session_not_found(const std::string& id) { return "Session not found: " + id; }

// The entry is copied out under the lock, so it stays alive for the caller even if a kill or a new
// create takes it out of the table. It may therefore be out of the table by the time the caller
// locks its mutex.
SessionRegistry::Entry SessionRegistry::find(const std::string& id) const {
    std::shared_lock lock(m_mutex);
    auto it = m_sessions.find(id);
    return it == m_sessions.end() ? nullptr : it->second;
}

SessionRegistry::~SessionRegistry() { close(); }

void SessionRegistry::close() {
    // Outlives the join at the end, so the registry's own references to the sessions go only after
    // the threads were waited for, and outside m_mutex.
    std::unordered_map<std::string, Entry> sessions;
    {
        std::unique_lock lock(m_mutex);
        // Set under the same lock as the swap: a create that is under way has either put its
        // session in the table already, and it is stopped below, or finds the flag when it tries
        // to.
        m_closed = true;
        sessions.swap(m_sessions);
    }
    // Readers poll this notifier's descriptor next to the terminal's, and also while they wait for
    // an exited program, so this wakes those that no output would.
    m_closing->notify();
    for (auto& [id, entry] : sessions) {
        std::lock_guard lock(entry->first);
        (void)entry->second.commands.send(command::Shutdown{});
    }
    (void)m_threads.join_all(STOP_WAIT);
}

namespace {

// How the session of `options` is spawned; `number` tells it from others of its label.
SpawnParams spawn_params(const types::CreateSessionOptions& options, std::uint32_t number) {
    SpawnParams params;
    params.id = options.session_id;
    // Each zero falls back on its own: 0 by 50 becomes 80 by 50.
    params.cols = options.cols == 0 ? 80 : options.cols;
    params.rows = options.rows == 0 ? 24 : options.rows;
    params.cwd = options.cwd_override ? *options.cwd_override : options.project_path;
    SessionMetadata& m = params.metadata;
    m.id = options.session_id;
    m.label = options.label + " #" + std::to_string(number);
    m.artifact_id = options.artifact_id;
    m.action_id = options.action_id;
    // Always the project, even when cwd_override starts the session elsewhere, so list_sessions
    // still finds it under its project; session_path holds the real starting folder.
    m.code_root = options.project_path;
    m.project_id = options.project_id;
    m.session_path = params.cwd;
    m.created = rfc3339::format(system_clock().now(), rfc3339::Offset::PlusZero);
    m.cols = params.cols;
    m.rows = params.rows;
    // A non-empty argv is run directly and the shell fields are ignored: {"git", "log", "-p"}
    // gives program "git" with arguments "log" and "-p". An empty one counts as absent, since
    // front() needs an element.
    if (options.argv && !options.argv->empty()) {
        params.program = options.argv->front();
        params.args.assign(options.argv->begin() + 1, options.argv->end());
        params.shell_kind = ShellKind::Other;
    } else {
        params.program = options.shell;
        params.args = options.shell_args;
        params.shell_kind = ShellKind::from_path(options.shell);
    }
    if (options.env) {
        for (const auto& [name, value] : *options.env) params.env.emplace_back(name, value);
    }
    params.trace_dir = options.pty_trace_dir;
    return params;
}

// The file a long command is sourced from, written before the child starts: a session whose
// command could not run is not started. None for a command typed as it is, or none at all.
Result<std::optional<std::filesystem::path>, std::string> command_file_of(
    const types::CreateSessionOptions& options) {
    if (!options.command) return std::optional<std::filesystem::path>();
    const std::string line = command_line(*options.command);
    // The length includes the line feed that command_line adds: 511 bytes of command make a line
    // of 512, which is typed, and 512 bytes make 513, which goes to a file.
    if (line.size() < COMMAND_FILE_THRESHOLD) return std::optional<std::filesystem::path>();
    return std::optional(TRY(write_command_file(options.command_label.value_or(options.label),
                                                options.session_id, line)));
}

// Best effort: the error_code overload keeps a file that is already gone or cannot be deleted from
// throwing.
void remove_file(const std::optional<std::filesystem::path>& file) {
    std::error_code ignored;
    if (file) std::filesystem::remove(*file, ignored);
}

// Ends a session whose id a new one takes, its child killed and reaped, so that none is left
// behind without an owner; its command file goes unless `taken` (the new one's) has its name.
void end_replaced(ManagedSession& old, const std::optional<std::filesystem::path>& taken) {
    // Pairs with the acquire loads in the reader thread, which checks the flag before each pass
    // and while it waits for the command processor to catch up.
    old.core->stop_requested.store(true, std::memory_order_release);
    (void)old.commands.send(command::Shutdown{});
    (void)old.core->child.kill();
    (void)old.core->child.wait();
    // File names come from the label and the start of the id, so a replacement can have the same
    // one. Its file is already written by now, and deleting the old path would delete the new
    // command.
    if (old.temp_command_file != taken) remove_file(old.temp_command_file);
}

}  // namespace

Result<types::SessionInfo, std::string> SessionRegistry::create_session(
    const types::CreateSessionOptions& options) {
    {
        // An early refusal, before a file is written or a child started. The lock is not kept, so
        // the check is made again when the session goes into the table.
        std::shared_lock lock(m_mutex);
        if (m_closed) return err(std::string(SHUTTING_DOWN));
    }
    // Creates of one id take turns, each ending the session the one before made: however many
    // race, one session is left and no child without one.
    const KeyedLocks<std::string>::Guard creating = m_creating.lock(options.session_id);
    std::uint32_t number = 0;
    {
        std::lock_guard lock(m_labels_mutex);
        // Counted per label from 1: two creates labelled "Shell" become "Shell #1" and "Shell #2".
        // A create that fails later has used its number up.
        number = ++m_label_counters[options.label];
    }
    SpawnParams params = spawn_params(options, number);
    params.broker = m_broker;
    params.closing = m_closing;
    params.threads = &m_threads;
    // Comes before the old session is taken out: if the file cannot be written, the call returns
    // here and that session keeps running.
    const std::optional<std::filesystem::path> command_file = TRY(command_file_of(options));

    Entry previous;
    {
        std::unique_lock lock(m_mutex);
        if (auto it = m_sessions.find(options.session_id); it != m_sessions.end()) {
            // Only the move happens under m_mutex. Ending the session waits for its child, and the
            // whole table would stand still meanwhile. Until the new session is inserted, requests
            // for this id find none.
            previous = std::move(it->second);
            m_sessions.erase(it);
        }
    }
    if (previous) {
        std::lock_guard lock(previous->first);
        end_replaced(previous->second, command_file);
    }

    auto spawned = spawn_pty_session(std::move(params));
    // The session replaced above has already ended, so after a failed spawn the id has no session
    // at all.
    if (!spawned.ok()) {
        remove_file(command_file);
        return err(std::move(spawned).error());
    }
    ManagedSession session = std::move(*spawned);
    // Kept with the session so that kill_session, or a later create of the same id, can delete the
    // file.
    session.set_temp_command_file(command_file);
    // Taken before the session is moved into the table, where another thread may change or kill it
    // at once.
    const types::SessionInfo info = session.info();
    {
        std::unique_lock lock(m_mutex);
        if (!m_closed) {
            // A mutex can be neither copied nor moved, so the pair is built in place: the mutex
            // from no arguments, the session from the moved one.
            m_sessions[options.session_id] =
                std::make_shared<std::pair<std::mutex, ManagedSession>>(
                    std::piecewise_construct, std::tuple<>(),
                    std::forward_as_tuple(std::move(session)));
        }
    }
    // The move into the table leaves core null, so a core still held here means the insertion was
    // skipped.
    if (session.core) {
        // The daemon stopped while this session started: it goes the way of the others.
        (void)session.commands.send(command::Shutdown{});
        session.commands.reset();
        (void)m_threads.join_all(STOP_WAIT);
        remove_file(command_file);
        return err(std::string(SHUTTING_DOWN));
    }
    // Published after the insertion, so a client that reacts to the event can already look the
    // session up.
    publish_session_lifecycle(*m_broker, "created", options.session_id, options.artifact_id,
                              options.project_id);
    return info;
}

std::vector<types::SessionInfo> SessionRegistry::list_sessions(
    const std::optional<std::string>& project_path) const {
    // Copied first so that the table is not locked while each session's info is gathered. The
    // order is that of the hash map, which is none to rely on.
    std::vector<Entry> entries;
    {
        std::shared_lock lock(m_mutex);
        for (const auto& [id, entry] : m_sessions) entries.push_back(entry);
    }
    std::vector<types::SessionInfo> out;
    for (const auto& entry : entries) {
        types::SessionInfo info = entry->second.info();
        if (project_path && info.code_root != *project_path) continue;
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<types::SessionInfo> SessionRegistry::get_session_info(const std::string& id) const {
    Entry entry = find(id);
    if (!entry) return std::nullopt;
    return entry->second.info();
}

Result<void, std::string> SessionRegistry::with_session(
    const std::string& id,
    const std::function<Result<void, std::string>(ManagedSession&)>& action) {
    Entry entry = find(id);
    if (!entry) return err(session_not_found(id));
    // Requests for one session take turns here, while those for others go on. The mutex is not
    // recursive: an action that calls with_session for its own id would deadlock.
    std::lock_guard lock(entry->first);
    // Called at most once, which the callers' lambdas count on when they move their captured
    // arguments out.
    return action(entry->second);
}

Result<void, std::string> SessionRegistry::rename_session(const std::string& id,
                                                          std::string label) {
    return with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        // The session's own mutex is not enough: the reader thread writes the metadata at the
        // child's exit holding only this one.
        std::unique_lock lock(session.core->metadata_mutex);
        session.core->metadata.label = std::move(label);
        return Ok{};
    });
}

Result<void, std::string> SessionRegistry::resize_session(const std::string& id, std::uint16_t cols,
                                                          std::uint16_t rows) {
    cols = clamp(cols, 4);
    rows = clamp(rows, 1);
    // Shared with the command, so one that is applied after the wait has timed out still has
    // something valid to complete.
    auto applied = std::make_shared<Completion>();
    // Carried out of the lambda so that the wait, up to 10 s, happens without the session's mutex
    // and other requests can go on.
    bool posted = false;
    TRY(with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        SessionCore& core = *session.core;
        if (core.trace) trace_resize(*core.trace, cols, rows);
        posted = session.commands.send(command::Resize{cols, rows, Completion::Handle(applied)});
        // The recorded size changes only if the command was queued; with the processor gone it
        // stays, and subscribers get a final snapshot instead.
        if (posted) {
            std::unique_lock lock(core.metadata_mutex);
            core.metadata.cols = cols;
            core.metadata.rows = rows;
            return Ok{};
        }
        (void)broadcast_final_snapshot(core);
        return Ok{};
    }));
    // The answer comes once the program can see the size: input sent after it is read at it.
    // The command processor never waits for long; a stopping one drops the command and is done.
    if (posted && !applied->wait_for(RESIZE_WAIT)) {
        log::warn(TARGET, "Resize of session {} not applied within {} s; answered anyway", id,
                  std::chrono::duration_cast<std::chrono::seconds>(RESIZE_WAIT).count());
    }
    return Ok{};
}

Result<void, std::string> SessionRegistry::notify_session(const std::string& id,
                                                          std::optional<std::string> title,
                                                          std::string body) {
    return with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        dispatch_notification(*session.core, std::move(title), std::move(body));
        return Ok{};
    });
}

Result<void, std::string> SessionRegistry::send_input_to_session(const std::string& id,
                                                                 term::InputEvent event) {
    return with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        // Room for the encoded event is set aside now, so that a refusal reaches this request.
        const std::size_t room = encoded_size_limit(event);
        TRY(session.core->input.reserve(room));
        if (!session.commands.send(command::SendInput{std::move(event), room})) {
            // The command never left, so nothing else would give this room back, and later input
            // would be refused for bytes that are not waiting.
            session.core->input.release(room);
            return err(std::string("Failed to post send_input command: ") + QUEUE_CLOSED);
        }
        return Ok{};
    });
}

Result<std::string, std::string> SessionRegistry::get_scrollback_range(const std::string& id,
                                                                       std::uint64_t start,
                                                                       std::uint32_t count) {
    // Shared with the command: a reply that comes after the time-out is written to an object that
    // still exists. The wait is outside with_session, so it does not hold up the session's other
    // requests.
    auto reply = std::make_shared<OneShot<Result<std::string, std::string>>>();
    TRY(with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        if (!session.commands.send(command::GetScrollbackRange{reply, start, count})) {
            return err(std::string("Failed to post scrollback range command: ") + QUEUE_CLOSED);
        }
        return Ok{};
    }));
    std::unique_lock lock(reply->mutex);
    // The predicate covers a reply that arrived before the wait began, as well as spurious
    // wake-ups.
    if (!reply->ready.wait_for(lock, SCROLLBACK_WAIT, [&] { return reply->value.has_value(); })) {
        return err(std::string("Timed out waiting for scrollback range reply: timed out"));
    }
    // The value is itself a Result, so an error reported by the command processor reaches the
    // caller unchanged.
    return std::move(*reply->value);
}

void SessionRegistry::kill_session(const std::string& id, bool remove) {
    Entry entry = find(id);
    if (!entry) return;
    std::optional<std::filesystem::path> temp_file;
    std::string project_id;
    std::optional<std::string> artifact_id;
    {
        std::lock_guard lock(entry->first);
        SessionCore& core = *entry->second.core;
        core.stop_requested.store(true, std::memory_order_release);
        temp_file = entry->second.temp_command_file;
        // Taken after the session's mutex, the same order as in rename_session and resize_session;
        // the reverse could deadlock with them.
        std::unique_lock meta(core.metadata_mutex);
        core.metadata.status = types::SessionStatus::Exited;
        project_id = core.metadata.project_id;
        artifact_id = core.metadata.artifact_id;
    }
    if (temp_file) {
        std::error_code ignored;
        std::filesystem::remove(*temp_file, ignored);
    }
    // The session's mutex has been released before m_mutex is taken, as create_session and close()
    // also never hold the two together.
    Entry removed;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_sessions.find(id);
        // Between find() and here a create may have put a new session under this id, or another
        // kill may have removed it. Comparing the entries keeps this call from removing a session
        // it was not asked about.
        if (it != m_sessions.end() && it->second == entry) {
            removed = std::move(it->second);
            m_sessions.erase(it);
        }
    }
    if (removed) {
        std::lock_guard lock(removed->first);
        ManagedSession& session = removed->second;
        (void)session.commands.send(command::Shutdown{});
        // The child is left to a thread of the group, so the request does not wait for it, while
        // close() still does wait for the reaper. Shutdown is sent first because the sender is
        // moved away here.
        reap_child_thread(m_threads, session.core, std::move(session.commands),
                          std::move(session.producers), remove);
    }
    publish_session_lifecycle(*m_broker, "removed", id, std::move(artifact_id),
                              std::move(project_id));
}

}  // namespace tarvic::daemon::sessions

// The registry's subscriptions, the kill reaper and the typing of a new session's command.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/log.h"
#include "base/unicode.h"
#include "daemon/sessions/registry.h"
#include "platform/dirs.h"
#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::daemon::sessions {

namespace {

namespace ev = types::session_event;
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "tarvic_daemon::session";
constexpr auto READY_WAIT = std::chrono::seconds(30);
constexpr auto TYPING_PAUSE = std::chrono::milliseconds(150);

std::string code_text(std::optional<std::int32_t> code) {
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

// Letters and digits of every script and "_" stay, anything else becomes "-"; then the whole is
// lower-cased.
bool kept_in_name(char32_t c) {
    if (c == U'_' || unicode::is_alphabetic(c)) return true;
    const auto category = ::utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL ||
           category == UTF8PROC_CATEGORY_NO;
}

std::string name_part(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = unicode::decode_next(text, pos);
        if (kept_in_name(c)) {
            out.append(text.substr(start, pos - start));
        } else {
            out += '-';
        }
    }
    return unicode::to_lower(out);
}

// The first 8 characters of the id (a multi-byte character is never cut).
std::string short_id(std::string_view id) {
    std::size_t end = 0;
    for (int chars = 0; chars < 8 && end < id.size(); ++chars) {
        ++end;
        while (end < id.size() && (static_cast<unsigned char>(id[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(id.substr(0, end));
}

// The file's error: "Failed to write the session's command file {path}: {reason}".
std::string command_file_error(const fs::path& path, const std::string& reason) {
    return "Failed to write the session's command file " + path.string() + ": " + reason;
}

}  // namespace

std::string command_file_name(std::string_view label, std::string_view session_id) {
    return "tarvic-cmd-" + name_part(label) + "-" + name_part(short_id(session_id));
}

std::string command_line(std::string_view command) {
    std::string line(command);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    line += '\n';
    return line;
}

Result<fs::path, std::string> write_command_file(std::string_view label,
                                                 std::string_view session_id,
                                                 std::string_view line) {
    // In the per-user directory, private to this user; named in the error when it is not usable.
    const fs::path path =
        platform::private_runtime_dir_path() / command_file_name(label, session_id);
    if (auto dir = platform::private_runtime_dir(); !dir.ok()) {
        return err(command_file_error(path, dir.error().message()));
    }
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    auto fd = platform::open_fd(path, flags, 0600);
    if (!fd.ok() && fd.error() == std::errc::file_exists) {
        // A file of an earlier session of the same name, in this user's own directory.
        ::unlink(path.c_str());
        fd = platform::open_fd(path, flags, 0600);
    }
    if (!fd.ok()) return err(command_file_error(path, fd.error().message()));
    if (auto written = platform::write_all(fd->get(), line); !written.ok()) {
        ::unlink(path.c_str());
        return err(command_file_error(path, written.error().message()));
    }
    if (::fchmod(fd->get(), 0600) != 0) {
        const std::string reason = platform::last_error().message();
        ::unlink(path.c_str());
        return err(command_file_error(path, reason));
    }
    return path;
}

Result<Subscription, std::string> SessionRegistry::subscribe_session(
    const std::string& id, std::string tag, std::shared_ptr<const platform::Notifier> wake) {
    std::shared_lock registry_lock(m_mutex);
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) return err(session_not_found(id));
    Entry entry = it->second;
    std::lock_guard lock(entry->first);
    ManagedSession& session = entry->second;
    SessionCore& core = *session.core;
    ReplayView replay;
    std::shared_ptr<SubscriberSink> sink;
    {
        // Under the replay lock no output is appended or sent: each byte is in the replay taken
        // or reaches the sink, never both.
        std::lock_guard replay_lock(core.replay_mutex);
        replay = core.replay.view();
        sink = core.subscribers.add(std::move(wake));
    }
    if (!session.commands.send(command::BroadcastSnapshot{})) {
        if (!broadcast_final_snapshot(core)) {
            log::warn(TARGET,
                      "subscribe: failed to post BroadcastSnapshot for session {}: {} (no cached "
                      "snapshot — tarvic-term grid will stay empty until next live diff)",
                      id, QUEUE_CLOSED);
        }
    }
    std::string project_id;
    std::optional<std::string> artifact_id;
    {
        std::shared_lock meta(core.metadata_mutex);
        project_id = core.metadata.project_id;
        artifact_id = core.metadata.artifact_id;
    }
    std::vector<std::string> tags;
    {
        std::lock_guard tags_lock(core.tags_mutex);
        if (!tag.empty()) core.subscriber_tags.push_back(tag);
        tags = core.subscriber_tags;
    }
    if (!tag.empty()) publish_subscriber_changed(*m_broker, id, project_id, artifact_id, tags);
    return Subscription{std::move(replay),
                        SubscriberHandle(session.core, std::move(tag), project_id, artifact_id),
                        session.core, std::move(sink)};
}

void reap_child_thread(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                       CommandQueue::Sender commands, EventProducers producers, bool remove) {
    const bool started = group.start([session, commands = std::move(commands),
                                      producers = std::move(producers), remove]() mutable {
        if (auto killed = session->child.kill(); !killed.ok()) {
            if (killed.error() != std::errc::no_such_process) {
                log::error(TARGET, "Failed to kill process for session {}: {}", session->id,
                           killed.error().message());
            }
        }
        commands.reset();
        // A killed child ends at once; this wait does not give way to a daemon stop.
        const auto code = exit_code_of(session->child.wait());
        session->broadcast(ev::Exit{session->id, code, remove});
        log::info(TARGET, "Session {} killed (should_remove: {}, exit_code: {})", session->id,
                  remove ? "true" : "false", code_text(code));
    });
    // Without a thread the child is still ended and reaped, on the caller's.
    if (!started) {
        (void)session->child.kill();
        (void)session->child.wait();
    }
}

Result<void, std::string> SessionRegistry::write_action_command(const std::string& id,
                                                                const std::string& command) {
    std::shared_ptr<SessionCore> core;
    ShellKind kind = ShellKind::Other;
    TRY(with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        core = session.core;
        kind = session.shell_kind;
        return Ok{};
    }));
    {
        std::unique_lock lock(core->ready_mutex);
        if (!core->ready_cv.wait_for(lock, READY_WAIT, [&] { return core->ready; })) {
            log::warn(TARGET, "Timed out waiting for shell readiness for session {}", id);
        }
    }
    std::this_thread::sleep_for(TYPING_PAUSE);
    const std::string line = command_line(command);
    return with_session(id, [&](ManagedSession& session) -> Result<void, std::string> {
        if (line.size() < COMMAND_FILE_THRESHOLD) return session.write_bytes(line);
        // Written when the session was created, and the session's since.
        if (!session.temp_command_file) {
            return err(std::string("The session's command file was not written"));
        }
        return session.write_bytes(build_source_command(kind, session.temp_command_file->string()));
    });
}

}  // namespace tarvic::daemon::sessions

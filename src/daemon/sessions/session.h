// One live session: the child in its pseudo-terminal, the state its reader thread, command
// processor and the registry share, and what clients see of it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "core/shell.h"
#include "daemon/event_broker.h"
#include "daemon/sessions/input.h"
#include "daemon/sessions/queue.h"
#include "daemon/sessions/replay.h"
#include "daemon/sessions/sinks.h"
#include "daemon/sessions/trace.h"
#include "daemon/types.h"
#include "platform/fd.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "term/input.h"

namespace tarvic::daemon::sessions {

// Output bytes the reader lets wait for the command processor before it waits itself: the
// program's output then waits in its terminal until the emulator has caught up.
inline constexpr std::size_t OUTPUT_BACKLOG = 1024 * 1024;

// Where a waiting reader learns that the command processor has caught up.
struct FlowSignal {
    std::mutex mutex;
    std::condition_variable room;
    void notify() {
        { std::lock_guard lock(mutex); }
        room.notify_all();
    }
};

struct SessionMetadata {
    std::string id;
    std::string label;
    std::optional<std::string> artifact_id;
    std::optional<std::string> action_id;
    std::string code_root;
    std::string project_id;
    std::string session_path;
    std::uint32_t pid = 0;
    types::SessionStatus status = types::SessionStatus::Running;
    std::optional<std::int32_t> exit_code;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::string created;
    bool needs_input = false;
};

// The child process, safe to use from several threads: killed and waited for by whichever gets
// to it first. A blocking wait holds no lock (it waits without reaping, then reaps under the
// lock), so a kill is never held up by a waiter; the status of a reaped child is remembered, and
// no signal is sent once it has been reaped (its id may belong to another process by then).
class SessionChild {
  public:
    explicit SessionChild(pid_t pid) : m_pid(pid) {}
    pid_t pid() const { return m_pid; }
    // SIGKILL to the child's process group (the session it leads), else to the child alone;
    // ESRCH once it has been reaped.
    Result<void, std::error_code> kill();
    // Waits for the end. With a `stop` descriptor, gives up with ECANCELED once that is readable.
    Result<platform::ExitStatus, std::error_code> wait(int stop = -1);
    Result<std::optional<platform::ExitStatus>, std::error_code> try_wait();

  private:
    // Reaps the child once it has ended; the status, or none while it runs.
    Result<std::optional<platform::ExitStatus>, std::error_code> reap();

    const pid_t m_pid;
    std::mutex m_mutex;
    std::optional<platform::ExitStatus> m_status;
};

// Whether the emulator's screen shows the cursor, and how much of the output it has taken: a new
// subscriber's replay, which starts by hiding the cursor, ends by showing it when the screen does.
class ScreenCursor {
  public:
    // The emulator has taken `bytes` more output; `shown` is the cursor's visibility after them.
    void fed(std::size_t bytes, bool shown);
    // The emulator takes no more output.
    void close();
    // The visibility once the emulator has taken the first `total` bytes of output, or has
    // stopped, or `limit` has passed (then as it stands).
    bool shown_after(std::uint64_t total, std::chrono::milliseconds limit);

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_fed = 0;
    bool m_shown = true;
    bool m_closed = false;
    int m_waiting = 0;
};

// 0 when the child succeeded, 1 for any other status or a signal.
std::optional<std::int32_t> exit_code_of(
    const Result<platform::ExitStatus, std::error_code>& status);

namespace command {
struct Output {
    std::string bytes;
};
struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // Raised once the terminal and the emulator have the size.
    Completion::Handle applied;
};
struct BroadcastSnapshot {};
struct GetScrollbackRange {
    // The answer: JSON text of the range, or an error text.
    std::shared_ptr<OneShot<Result<std::string, std::string>>> reply;
    std::uint64_t start = 0;
    std::uint32_t count = 0;
};
struct SendInput {
    term::InputEvent event;
    // The room set aside in the session's input for the encoded event.
    std::size_t reserved = 0;
};
struct Shutdown {};
}  // namespace command

using SessionCommand =
    std::variant<command::Output, command::Resize, command::BroadcastSnapshot,
                 command::GetScrollbackRange, command::SendInput, command::Shutdown>;
using CommandQueue = Queue<SessionCommand>;

// Everything of a session that its threads and the registry share. The master side is
// non-blocking, written through `input` and resized only by the command processor.
struct SessionCore {
    SessionCore(std::string id, SessionMetadata metadata, platform::Fd master,
                platform::Notifier input_wake, pid_t pid, std::shared_ptr<EventBroker> broker,
                std::shared_ptr<TraceSlot> trace, std::shared_ptr<const platform::Notifier> closing)
        : id(std::move(id)),
          master(std::move(master)),
          input(this->master.get(), std::move(input_wake)),
          child(pid),
          metadata(std::move(metadata)),
          broker(std::move(broker)),
          trace(std::move(trace)),
          closing(std::move(closing)) {}

    const std::string id;
    const platform::Fd master;
    PtyInput input;
    SessionChild child;
    std::atomic<bool> stop_requested{false};
    mutable std::shared_mutex metadata_mutex;
    SessionMetadata metadata;
    // Raised once by the first output; stays raised.
    std::mutex ready_mutex;
    std::condition_variable ready_cv;
    bool ready = false;
    // The replay buffer and the subscribers: a data event is sent under the same lock as its
    // bytes are appended, and a subscriber takes the replay and is added under it, so a
    // subscriber that keeps up sees each byte once, in the replay or live.
    std::mutex replay_mutex;
    ReplayBuffer replay;
    SubscriberSinks subscribers;
    // Fed by whichever thread feeds the emulator.
    ScreenCursor cursor;
    // Output handed to the command processor and not yet fed; `processed` is signalled as it
    // goes down.
    std::atomic<std::size_t> queued_output{0};
    FlowSignal processed;
    std::mutex tags_mutex;
    std::vector<std::string> subscriber_tags;
    const std::shared_ptr<EventBroker> broker;
    // Absent without a trace directory or when opening it failed.
    const std::shared_ptr<TraceSlot> trace;
    std::mutex final_mutex;
    std::optional<std::string> final_snapshot;
    // Readable once the daemon stops: the session's threads end without waiting for the child.
    const std::shared_ptr<const platform::Notifier> closing;

    // Writes the bytes to the pseudo-terminal, or has them wait for it (see PtyInput):
    // "Failed to write to PTY: {}".
    Result<void, std::string> write_bytes(std::string_view bytes) { return input.write(bytes); }
    types::SessionInfo info() const;
    void broadcast(types::SessionEvent event) { subscribers.send(std::move(event)); }
};

// Sends the last screen the stopped command processor kept as a gridDiff; false when it kept none.
bool broadcast_final_snapshot(SessionCore& session);

// A session as the registry holds it.
struct ManagedSession {
    std::shared_ptr<SessionCore> core;
    CommandQueue::Sender commands;
    std::optional<std::filesystem::path> temp_command_file;
    ShellKind shell_kind = ShellKind::Other;
    // Given to the kill reaper, the last producer of a killed session.
    EventProducers producers;

    Result<void, std::string> write_bytes(std::string_view bytes) {
        return core->write_bytes(bytes);
    }
    // The previous file, if any, is left alone.
    void set_temp_command_file(std::optional<std::filesystem::path> path) {
        temp_command_file = std::move(path);
    }
    types::SessionInfo info() const { return core->info(); }
};

}  // namespace tarvic::daemon::sessions

// The two threads of a session: the reader of its pseudo-terminal and the command processor, which
// share its emulator. Each holds what it needs and ends by itself, or when the daemon
// stops; the group they run in is what a stop waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/sessions/session.h"
#include "daemon/sessions/thread_group.h"
#include "platform/fd.h"
#include "term/terminal.h"

namespace tarvic::daemon::sessions {

// While output keeps coming, its screen changes go out at most once a frame: a gridDiff owed at
// the end of a batch within a frame of the last one waits for the frame's end (or the next
// batch), covering all the output in between.
inline constexpr std::chrono::milliseconds DIFF_FRAME{16};
struct DiffPacing {
    std::chrono::steady_clock::time_point last{};
    bool owed = false;
    // The room of the diffs' frames, kept from one to the next.
    std::string frame;
};

// The session's emulator, fed by the command processor, or by the reader thread itself while the
// processor is idle (its lock free, its queue empty), so that output read while the session is
// quiet (a typed key's echo) costs the processor no wake-up. Output reaches the emulator in the
// order it was read either way: the processor takes commands off the queue only under the lock.
struct SessionEmulator {
    SessionEmulator(std::uint16_t cols, std::uint16_t rows) : terminal(cols, rows) {}

    std::mutex mutex;
    term::Terminal terminal;
    DiffPacing pacing;
    // The time the processor waits until (none: without a limit); a feed that leaves a gridDiff
    // due earlier nudges it.
    std::optional<std::chrono::steady_clock::time_point> processor_deadline;
    // Raised once the processor has ended: nothing is fed after its final screen.
    bool ended = false;
};

// Reads the program's output until it ends, then records the child's exit.
// False when the thread could not be started.
bool spawn_reader_thread(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                         std::shared_ptr<SessionEmulator> emulator, platform::Fd reader,
                         CommandQueue::Sender commands, EventProducers producers);

// Works through the command queue until Shutdown, a stop request or the queue closing. False when
// the thread could not be started.
bool spawn_command_processor(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                             CommandQueue::Receiver commands,
                             std::shared_ptr<SessionEmulator> emulator, EventProducers producers);

// How feed_if_idle() went.
enum class Feed : std::uint8_t { Fed, Busy, Ended };

// The reader's chunks (`sizes` of `bytes`, in order) fed on the calling thread, their OSC events,
// replies and a due gridDiff sent from it, when the processor is idle; Busy when they must be
// posted to the queue instead; Ended once the processor has gone.
Feed feed_if_idle(SessionCore& session, SessionEmulator& emulator,
                  const CommandQueue::Sender& commands, std::string_view bytes,
                  const std::vector<std::size_t>& sizes);

// One batch of commands; true when it held Shutdown. Exposed for tests.
bool process_batch(SessionCore& session, term::Terminal& terminal,
                   std::vector<SessionCommand>& batch, DiffPacing& pacing);

}  // namespace tarvic::daemon::sessions

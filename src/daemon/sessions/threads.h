// The two threads of a session: the reader of its pseudo-terminal and the command processor, the
// only owner of its emulator. Each holds what it needs and ends by itself, or when the daemon
// stops; the group they run in is what a stop waits for.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/sessions/session.h"
#include "daemon/sessions/thread_group.h"
#include "platform/fd.h"
#include "term/terminal.h"

namespace tarvic::daemon::sessions {

// Reads the program's output until it ends, then records the child's exit.
// False when the thread could not be started.
bool spawn_reader_thread(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                         platform::Fd reader, CommandQueue::Sender commands);

// Works through the command queue until Shutdown, a stop request or the queue closing. False when
// the thread could not be started.
bool spawn_command_processor(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                             CommandQueue::Receiver commands,
                             std::unique_ptr<term::Terminal> terminal);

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

// One batch of commands; true when it held Shutdown. Exposed for tests.
bool process_batch(SessionCore& session, term::Terminal& terminal,
                   std::vector<SessionCommand>& batch, DiffPacing& pacing);

}  // namespace tarvic::daemon::sessions

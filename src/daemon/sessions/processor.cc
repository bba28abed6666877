// The command processor: the session's emulator fed, its diffs, OSC events and replies sent on,
// client input encoded and typed, resizes coalesced per batch; and the reader's way of feeding the
// emulator itself while the processor is idle.
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "daemon/protocol.h"
#include "daemon/sessions/subscriber.h"
#include "daemon/sessions/threads.h"
#include "platform/pty.h"
#include "term/encode.h"

namespace tarvic::daemon::sessions {

namespace {

namespace ev = types::session_event;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view TARGET = "tarvic_daemon::pty";
constexpr std::uint16_t MIN_COLS = 4;
constexpr std::uint16_t MIN_ROWS = 1;
constexpr std::uint16_t MAX_SIZE = 1000;

std::uint16_t clamp(std::uint16_t value, std::uint16_t low) {
    return std::clamp<std::uint16_t>(value, low, MAX_SIZE);
}

// Never waits for the program: what its terminal does not take waits in the session's input.
void write_back(SessionCore& session, std::string_view bytes, std::string_view what,
                std::size_t reserved = 0) {
    if (auto written = session.input.write(bytes, reserved); !written.ok()) {
        log::debug(TARGET, "{} failed for session {}: {} ({} bytes dropped)", what, session.id,
                   written.error(), bytes.size());
    }
}

void broadcast_diff(SessionCore& session, term::Terminal& terminal, DiffPacing& pacing) {
    // The diff is taken whether or not anyone subscribes: the next one starts from here.
    std::string& frame = pacing.frame;
    frame.clear();
    const bool made = event_frame(frame, "gridDiff", session.id, "diff",
                                  [&](std::string& text) { terminal.take_diff_json(text); });
    // Subscribers share a copy; the room stays for the next diff.
    if (made && !session.subscribers.empty()) session.subscribers.send_frames(frame);
    pacing.last = SteadyClock::now();
    pacing.owed = false;
}

// Feeds one chunk; its OSC events and replies go out at once, its screen changes with the
// batch's next gridDiff, or before its OSC events so that those follow the screen they came
// with. True when it sent the gridDiff.
bool process_pty_bytes(SessionCore& session, term::Terminal& terminal, std::string_view bytes,
                       DiffPacing& pacing) {
    terminal.feed(bytes);
    session.cursor.fed(bytes.size(), terminal.state().modes.cursor_visible);
    std::vector<term::OscEvent> events = terminal.state().take_osc_events();
    const std::string replies = terminal.state().take_replies();
    if (!events.empty()) broadcast_diff(session, terminal, pacing);
    for (const auto& event : events) {
        session.broadcast(ev::OscEvent{session.id, types::RawJson{term::to_json(event).dump()}});
    }
    if (!replies.empty()) write_back(session, replies, "tarvic-term writeback");
    for (auto& event : events) {
        if (auto* note = std::get_if<term::osc_event::Notification>(&event)) {
            dispatch_notification(session, std::move(note->title), std::move(note->body));
        }
    }
    return !events.empty();
}

// The reader may be waiting for the emulator to catch up.
void release_output(SessionCore& session, std::size_t bytes) {
    std::size_t before = session.queued_output.load(std::memory_order_acquire);
    std::size_t after = 0;
    do {
        after = before - std::min(before, bytes);
    } while (
        !session.queued_output.compare_exchange_weak(before, after, std::memory_order_acq_rel));
    if (before > OUTPUT_BACKLOG && after <= OUTPUT_BACKLOG) session.processed.notify();
}

void broadcast_snapshot(SessionCore& session, term::Terminal& terminal) {
    session.broadcast(ev::GridDiff{session.id, types::RawJson{term::to_json(terminal.snapshot())}});
}

void scrollback_range(term::Terminal& terminal, command::GetScrollbackRange& request) {
    // The answer must fit in one frame, with room for the members around the range.
    std::optional<std::string> json = terminal.scrollback_range_json(
        request.start, request.count, protocol::MAX_FRAME_SIZE - 1024);
    Result<std::string, std::string> answer = std::string();
    if (json) {
        answer = std::move(*json);
    } else {
        const std::uint64_t lines =
            std::min<std::uint64_t>(request.count, terminal.max_range_count());
        answer = err("Scrollback range of " + std::to_string(lines) +
                     " lines does not fit in one message; ask for fewer lines.");
    }
    auto& reply = *request.reply;
    {
        std::lock_guard lock(reply.mutex);
        reply.value = std::move(answer);
    }
    reply.ready.notify_all();
}

void capture_final_snapshot(SessionCore& session, term::Terminal& terminal) {
    std::string json = term::to_json(terminal.snapshot());
    std::lock_guard lock(session.final_mutex);
    session.final_snapshot = std::move(json);
}

// When synchronized output holds the screen back, the time it must be let go even if the
// program says nothing more.
std::optional<SteadyClock::time_point> sync_release(const term::Terminal& terminal) {
    const auto& modes = terminal.state().modes;
    if (!modes.sync_output || !modes.sync_started) return std::nullopt;
    const auto held = system_clock().now() - *modes.sync_started;
    const auto left =
        term::SYNC_OUTPUT_LIMIT - std::chrono::duration_cast<SteadyClock::duration>(held);
    return SteadyClock::now() + std::max(left, SteadyClock::duration::zero()) +
           std::chrono::milliseconds(1);
}

std::optional<SteadyClock::time_point> earliest(std::optional<SteadyClock::time_point> a,
                                                std::optional<SteadyClock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// When the processor must act without a command: an owed gridDiff's frame ends, or synchronized
// output is to be let go.
std::optional<SteadyClock::time_point> diff_deadline(const SessionEmulator& emulator) {
    std::optional<SteadyClock::time_point> owed_at;
    if (emulator.pacing.owed) owed_at = emulator.pacing.last + DIFF_FRAME;
    return earliest(sync_release(emulator.terminal), owed_at);
}

// A gridDiff owed whose frame has ended goes out.
void send_due_diff(SessionCore& session, SessionEmulator& emulator) {
    DiffPacing& pacing = emulator.pacing;
    if (pacing.owed && SteadyClock::now() >= pacing.last + DIFF_FRAME) {
        broadcast_diff(session, emulator.terminal, pacing);
    }
}

void run(SessionCore& session, CommandQueue::Receiver& commands, SessionEmulator& emulator) {
    std::vector<SessionCommand> batch;
    batch.reserve(8);
    for (;;) {
        if (session.stop_requested.load(std::memory_order_acquire)) return;
        std::optional<SteadyClock::time_point> deadline;
        {
            std::lock_guard lock(emulator.mutex);
            deadline = diff_deadline(emulator);
            emulator.processor_deadline = deadline;
        }
        const auto status = commands.wait(deadline);
        std::lock_guard lock(emulator.mutex);
        term::Terminal& terminal = emulator.terminal;
        DiffPacing& pacing = emulator.pacing;
        if (status == CommandQueue::Receiver::Status::Closed) {
            if (pacing.owed) broadcast_diff(session, terminal, pacing);
            return;
        }
        if (status != CommandQueue::Receiver::Status::Item) {
            // The frame of an owed diff has ended, or the program went quiet inside a
            // synchronized update: show what it drew. A feed of the reader may have sent the
            // diff meanwhile, or owe a later one.
            if (status == CommandQueue::Receiver::Status::TimedOut && sync_release(terminal)) {
                broadcast_diff(session, terminal, pacing);
            } else {
                send_due_diff(session, emulator);
            }
            continue;
        }
        // Taken off the queue under the lock: the reader feeds only with nothing queued.
        batch.clear();
        commands.drain(batch);
        if (process_batch(session, terminal, batch, pacing)) return;
    }
}

}  // namespace

bool process_batch(SessionCore& session, term::Terminal& terminal,
                   std::vector<SessionCommand>& batch, DiffPacing& pacing) {
    bool shutdown = false;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> resize;
    // The senders of the batch's resizes, told once the last size is applied.
    std::vector<Completion::Handle> resized;
    // Output fed since the last gridDiff: one diff covers a run of output.
    std::size_t fed_bytes = 0;
    for (auto& item : batch) {
        auto* output = std::get_if<command::Output>(&item);
        if (output == nullptr && pacing.owed) broadcast_diff(session, terminal, pacing);
        if (output != nullptr) {
            pacing.owed = !process_pty_bytes(session, terminal, output->bytes, pacing);
            fed_bytes += output->bytes.size();
        } else if (auto* size = std::get_if<command::Resize>(&item)) {
            resize.emplace(size->cols, size->rows);
            resized.push_back(std::move(size->applied));
        } else if (std::holds_alternative<command::BroadcastSnapshot>(item)) {
            broadcast_snapshot(session, terminal);
        } else if (auto* range = std::get_if<command::GetScrollbackRange>(&item)) {
            scrollback_range(terminal, *range);
        } else if (auto* input = std::get_if<command::SendInput>(&item)) {
            const std::string bytes =
                term::encode::encode_input(input->event, terminal.mode_flags());
            if (!bytes.empty()) {
                write_back(session, bytes, "send_input write", input->reserved);
            } else {
                session.input.release(input->reserved);
            }
        } else {
            log::debug(TARGET, "Command-processor received Shutdown for session {}", session.id);
            shutdown = true;
        }
    }
    if (fed_bytes > 0) release_output(session, fed_bytes);
    // Shutdown ends the processor: nothing is left owed.
    if (pacing.owed && (shutdown || SteadyClock::now() >= pacing.last + DIFF_FRAME)) {
        broadcast_diff(session, terminal, pacing);
    }
    if (resize) {
        const std::uint16_t cols = clamp(resize->first, MIN_COLS);
        const std::uint16_t rows = clamp(resize->second, MIN_ROWS);
        if (auto done = platform::set_pty_size(session.master.get(), {cols, rows}); !done.ok()) {
            log::warn(TARGET, "PTY resize failed for session {}: {}", session.id,
                      done.error().message());
        }
        terminal.resize(cols, rows);
        broadcast_snapshot(session, terminal);
        // Input sent from now on reaches a program and an emulator that have the new size, and
        // subscribers have the resized screen before any output made at that size.
        resized.clear();
    }
    return shutdown;
}

Feed feed_if_idle(SessionCore& session, SessionEmulator& emulator,
                  const CommandQueue::Sender& commands, std::string_view bytes,
                  const std::vector<std::size_t>& sizes) {
    std::unique_lock lock(emulator.mutex, std::try_to_lock);
    if (!lock) return Feed::Busy;
    if (emulator.ended) return Feed::Ended;
    if (!commands.idle()) return Feed::Busy;
    for (const std::size_t size : sizes) {
        emulator.pacing.owed =
            !process_pty_bytes(session, emulator.terminal, bytes.substr(0, size), emulator.pacing);
        bytes.remove_prefix(size);
    }
    // The first diff after a pause goes out at once; a later one waits for its frame's end, which
    // the processor must then wait for. It is nudged once the lock is free for it.
    send_due_diff(session, emulator);
    const auto deadline = diff_deadline(emulator);
    const bool nudge =
        deadline && (!emulator.processor_deadline || *deadline < *emulator.processor_deadline);
    lock.unlock();
    if (nudge) commands.nudge();
    return Feed::Fed;
}

bool spawn_command_processor(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                             CommandQueue::Receiver commands,
                             std::shared_ptr<SessionEmulator> emulator, EventProducers producers) {
    return group.start([session = std::move(session), commands = std::move(commands),
                        emulator = std::move(emulator),
                        producers = std::move(producers)]() mutable {
        run(*session, commands, *emulator);
        {
            std::lock_guard lock(emulator->mutex);
            emulator->ended = true;
            capture_final_snapshot(*session, emulator->terminal);
        }
        session->cursor.close();
        log::debug(TARGET, "Command-processor thread exiting for session {}", session->id);
        // The queue closes for its senders at once.
        { auto gone = std::move(commands); }
    });
}

}  // namespace tarvic::daemon::sessions

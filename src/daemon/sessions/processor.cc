// The command processor: the session's emulator fed, its diffs, OSC events and replies sent on,
// client input encoded and typed, resizes coalesced per batch.
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "daemon/protocol.h"
#include "daemon/sessions/subscriber.h"
#include "daemon/sessions/threads.h"
#include "platform/io.h"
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

void write_back(SessionCore& session, std::string_view bytes, std::string_view what) {
    std::lock_guard lock(session.writer_mutex);
    if (auto written = platform::write_all(session.master.get(), bytes); !written.ok()) {
        log::debug(TARGET, "{} failed for session {}: {} ({} bytes dropped)", what, session.id,
                   written.error().message(), bytes.size());
    }
}

void broadcast_diff(SessionCore& session, term::Terminal& terminal) {
    std::string json;
    terminal.take_diff_json(json);
    session.broadcast(ev::GridDiff{session.id, types::RawJson{std::move(json)}});
}

void process_pty_bytes(SessionCore& session, term::Terminal& terminal, std::string_view bytes) {
    terminal.feed(bytes);
    broadcast_diff(session, terminal);
    std::vector<term::OscEvent> events = terminal.state().take_osc_events();
    const std::string replies = terminal.state().take_replies();
    for (const auto& event : events) {
        session.broadcast(ev::OscEvent{session.id, types::RawJson{term::to_json(event).dump()}});
    }
    if (!replies.empty()) write_back(session, replies, "tarvic-term writeback");
    for (auto& event : events) {
        if (auto* note = std::get_if<term::osc_event::Notification>(&event)) {
            dispatch_notification(session, std::move(note->title), std::move(note->body));
        }
    }
}

void broadcast_snapshot(SessionCore& session, term::Terminal& terminal) {
    session.broadcast(ev::GridDiff{session.id, types::RawJson{term::to_json(terminal.snapshot())}});
}

void scrollback_range(term::Terminal& terminal, command::GetScrollbackRange& request) {
    Result<std::string, std::string> answer =
        term::to_json(terminal.get_scrollback_range(request.start, request.count));
    // The answer must fit in one frame, with room for the members around the range.
    if (answer->size() + 1024 > protocol::MAX_FRAME_SIZE) {
        answer = err(term::scrollback_range_too_large(request.count));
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

void run(SessionCore& session, CommandQueue::Receiver& commands, term::Terminal& terminal) {
    std::vector<SessionCommand> batch;
    batch.reserve(8);
    for (;;) {
        if (session.stop_requested.load(std::memory_order_acquire)) return;
        SessionCommand first;
        const auto status = commands.receive(first, sync_release(terminal));
        if (status == CommandQueue::Receiver::Status::Closed) return;
        if (status == CommandQueue::Receiver::Status::TimedOut) {
            // The program went quiet inside a synchronized update: show what it drew.
            broadcast_diff(session, terminal);
            continue;
        }
        batch.clear();
        batch.push_back(std::move(first));
        commands.drain(batch);
        if (process_batch(session, terminal, batch)) return;
    }
}

}  // namespace

bool process_batch(SessionCore& session, term::Terminal& terminal,
                   std::vector<SessionCommand>& batch) {
    bool shutdown = false;
    std::optional<command::Resize> resize;
    for (auto& item : batch) {
        if (auto* output = std::get_if<command::Output>(&item)) {
            process_pty_bytes(session, terminal, output->bytes);
        } else if (auto* size = std::get_if<command::Resize>(&item)) {
            resize = *size;
        } else if (std::holds_alternative<command::BroadcastSnapshot>(item)) {
            broadcast_snapshot(session, terminal);
        } else if (auto* range = std::get_if<command::GetScrollbackRange>(&item)) {
            scrollback_range(terminal, *range);
        } else if (auto* input = std::get_if<command::SendInput>(&item)) {
            const std::string bytes =
                term::encode::encode_input(input->event, terminal.mode_flags());
            if (!bytes.empty()) write_back(session, bytes, "send_input write");
        } else {
            log::debug(TARGET, "Command-processor received Shutdown for session {}", session.id);
            shutdown = true;
        }
    }
    if (resize) {
        const std::uint16_t cols = clamp(resize->cols, MIN_COLS);
        const std::uint16_t rows = clamp(resize->rows, MIN_ROWS);
        if (auto done = platform::set_pty_size(session.master.get(), {cols, rows}); !done.ok()) {
            log::warn(TARGET, "PTY resize failed for session {}: {}", session.id,
                      done.error().message());
        }
        terminal.resize(cols, rows);
        broadcast_snapshot(session, terminal);
    }
    return shutdown;
}

bool spawn_command_processor(ThreadGroup& group, std::shared_ptr<SessionCore> session,
                             CommandQueue::Receiver commands,
                             std::unique_ptr<term::Terminal> terminal) {
    return group.start([session = std::move(session), commands = std::move(commands),
                        terminal = std::move(terminal)]() mutable {
        run(*session, commands, *terminal);
        capture_final_snapshot(*session, *terminal);
        log::debug(TARGET, "Command-processor thread exiting for session {}", session->id);
        // The queue closes for its senders before the emulator goes.
        { auto gone = std::move(commands); }
    });
}

}  // namespace tarvic::daemon::sessions

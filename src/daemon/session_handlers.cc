// The session requests: create, list, describe, write, input, resize, kill, rename, notify,
// scrollback and subscribe, each on the session registry.
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/record.h"
#include "daemon/handler.h"
#include "daemon/sessions/registry.h"

namespace tarvic::daemon {

namespace {

namespace req = protocol::request;
namespace resp = protocol::response;

// The session stream logs under the same target, so the lines of both read as one source.
constexpr std::string_view TARGET = "tarvic_daemon::server";
constexpr std::size_t WRITE_CHUNK = 512;
constexpr auto WRITE_PAUSE = std::chrono::milliseconds(1);

Reply ok_or_error(const Result<void, std::string>& result) {
    if (!result.ok()) return Reply::error(result.error());
    return Reply::answer_with(resp::Ok{});
}

// The bytes are read as unsigned: as negative chars, the bytes of non-ASCII UTF-8 would fall below
// 0x20 and be refused. Tab, newline and DEL (0x7f) count as control characters.
bool has_control(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Ids name files, log lines and terminal titles; labels are shown in terminals. Neither may
// carry control characters, and an id may not be empty.
std::optional<std::string> invalid_name(std::string_view id, std::string_view label) {
    if (id.empty() || has_control(id)) return "Invalid session id: " + rec::debug_quote(id);
    if (has_control(label)) return "Invalid session label: " + rec::debug_quote(label);
    return std::nullopt;
}

// Names are checked before the registry is touched, so a refused request leaves no session behind.
// An empty label passes; an empty id does not.
Reply create_session(const req::CreateSession& request, DaemonState& state) {
    const auto& options = request.options;
    if (auto invalid = invalid_name(options.session_id, options.label)) {
        return Reply::error(*invalid);
    }
    auto created = state.sessions->create_session(options);
    if (!created.ok()) return Reply::error(created.error());
    if (options.command) {
        auto typed = state.sessions->write_action_command(options.session_id, *options.command);
        // The session already exists by now, so a command that could not be typed is only logged
        // and the client still gets its SessionCreated.
        if (!typed.ok()) log::warn(TARGET, "Failed to write action command: {}", typed.error());
    }
    return Reply::answer_with(resp::SessionCreated{std::move(*created)});
}

// Input longer than WRITE_CHUNK goes out in pieces with a pause after each: 1200 bytes become 512,
// 512 and 176. An error stops the loop and is returned, but the pieces before it have already been
// written.
Reply write_session(const req::WriteSession& request, DaemonState& state) {
    const std::string_view data(reinterpret_cast<const char*>(request.data.data()),
                                request.data.size());
    // The session is looked up by id again for each piece, so it is not held during the pauses,
    // and one that disappears midway ends the write with an error.
    const auto write = [&](std::string_view piece) {
        return state.sessions->with_session(
            request.session_id,
            [&](sessions::ManagedSession& session) { return session.write_bytes(piece); });
    };
    // Empty data takes this path too. The loop would not run for it and would answer Ok without
    // ever looking for the session.
    if (data.size() <= WRITE_CHUNK) return ok_or_error(write(data));
    for (std::size_t at = 0; at < data.size(); at += WRITE_CHUNK) {
        if (auto written = write(data.substr(at, WRITE_CHUNK)); !written.ok()) {
            return Reply::error(written.error());
        }
        std::this_thread::sleep_for(WRITE_PAUSE);
    }
    return Reply::answer_with(resp::Ok{});
}

}  // namespace

// Defined in session_stream.cc. It stands outside the unnamed namespace because a declaration in
// there would name a different function, local to this file.
Reply subscribe_session(const req::SubscribeSession& request, DaemonState& state);

// Ties each session request type to its handler. Most handlers make one registry call and turn its
// result into a Reply; those with more to do are functions of their own.
void add_session_handlers(RequestHandlers& handlers) {
    handlers.on<req::CreateSession>(create_session);
    handlers.on<req::ListSessions>([](const req::ListSessions& request, DaemonState& state) {
        return Reply::answer_with(
            resp::Sessions{state.sessions->list_sessions(request.project_path)});
    });
    // The registry's result goes into the answer as it is; this handler has no error reply.
    handlers.on<req::GetSessionInfo>([](const req::GetSessionInfo& request, DaemonState& state) {
        return Reply::answer_with(
            resp::SessionInfo{state.sessions->get_session_info(request.session_id)});
    });
    handlers.on<req::WriteSession>(write_session);
    handlers.on<req::SendInput>([](const req::SendInput& request, DaemonState& state) {
        return ok_or_error(
            state.sessions->send_input_to_session(request.session_id, request.event));
    });
    handlers.on<req::ResizeSession>([](const req::ResizeSession& request, DaemonState& state) {
        return ok_or_error(
            state.sessions->resize_session(request.session_id, request.cols, request.rows));
    });
    // The answer is Ok whatever became of the kill, so a client cannot learn from it whether the
    // session existed.
    handlers.on<req::KillSession>([](const req::KillSession& request, DaemonState& state) {
        state.sessions->kill_session(request.session_id, request.remove);
        return Reply::answer_with(resp::Ok{});
    });
    handlers.on<req::RenameSession>([](const req::RenameSession& request, DaemonState& state) {
        // Only the label is checked: the id merely looks up a session, and ids were checked when
        // it was created.
        if (has_control(request.label)) {
            return Reply::error("Invalid session label: " + rec::debug_quote(request.label));
        }
        return ok_or_error(state.sessions->rename_session(request.session_id, request.label));
    });
    handlers.on<req::NotifySession>([](const req::NotifySession& request, DaemonState& state) {
        return ok_or_error(
            state.sessions->notify_session(request.session_id, request.title, request.body));
    });
    handlers.on<req::GetScrollbackRange>([](const req::GetScrollbackRange& request,
                                            DaemonState& state) {
        auto range =
            state.sessions->get_scrollback_range(request.session_id, request.start, request.count);
        if (!range.ok()) return Reply::error(range.error());
        // The id and start are echoed from the request, so the client can tell which range it has
        // received.
        return Reply::answer_with(resp::ScrollbackRange{request.session_id, request.start,
                                                        types::RawJson{std::move(*range)}});
    });
    // Unlike the others, on success this one returns a Reply that carries a stream function, which
    // then runs on the client's connection.
    handlers.on<req::SubscribeSession>(subscribe_session);
}

}  // namespace tarvic::daemon

// The session records of the daemon socket: what a client sees of a session, what it asks for
// when creating one, and the events of a session's stream, with their JSON forms.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ordered_map.h"
#include "base/record.h"
#include "base/value.h"

namespace tarvic::daemon::types {

// One complete JSON value as compact text, carried from writer to reader without being
// interpreted (grid diffs, OSC events, scrollback ranges).
struct RawJson {
    std::string text = "null";
    friend bool operator==(const RawJson&, const RawJson&) = default;
};

// Extra environment variables for a session's child, in the order given.
using Environment = OrderedMap<std::string, std::string>;

enum class SessionStatus : std::uint8_t { Running, Exited };
inline constexpr std::array<std::string_view, 2> SESSION_STATUS_NAMES{"running", "exited"};

struct SessionInfo {
    std::string id;
    std::string label;
    std::optional<std::string> artifact_id;
    std::optional<std::string> action_id;
    std::string code_root;
    std::string session_path;
    std::uint32_t pid = 0;
    SessionStatus status = SessionStatus::Running;
    std::optional<std::int32_t> exit_code;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // RFC 3339 in UTC.
    std::string created;
    bool needs_input = false;

    // The tab title of a native terminal window: "{context} · {label} · trv:{id8}" with the
    // context cut to 24 characters and an ellipsis, or "{label} · trv:{id8}" without a context.
    std::string native_terminal_title(std::optional<std::string_view> context) const;

    friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct CreateSessionOptions {
    std::string session_id;
    std::string label;
    std::string project_path;
    std::string project_id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::optional<std::string> artifact_id;
    std::optional<std::string> action_id;
    std::optional<std::string> cwd_override;
    std::string shell;
    std::vector<std::string> shell_args;
    std::optional<std::string> command;
    std::optional<std::string> command_label;
    std::optional<std::vector<std::string>> argv;
    std::optional<Environment> env;
    std::optional<std::string> pty_trace_dir;
    friend bool operator==(const CreateSessionOptions&, const CreateSessionOptions&) = default;
};

namespace session_event {
struct Data {
    std::string session_id;
    // The output bytes in padded standard base64.
    std::string data;
    friend bool operator==(const Data&, const Data&) = default;
};
struct GridDiff {
    std::string session_id;
    RawJson diff;
    friend bool operator==(const GridDiff&, const GridDiff&) = default;
};
struct OscEvent {
    std::string session_id;
    RawJson event;
    friend bool operator==(const OscEvent&, const OscEvent&) = default;
};
struct Exit {
    std::string session_id;
    std::optional<std::int32_t> exit_code;
    bool should_remove = false;
    friend bool operator==(const Exit&, const Exit&) = default;
};
struct Notification {
    std::string session_id;
    std::optional<std::string> title;
    std::string body;
    friend bool operator==(const Notification&, const Notification&) = default;
};
struct NeedsInput {
    std::string session_id;
    bool needs_input = false;
    friend bool operator==(const NeedsInput&, const NeedsInput&) = default;
};
struct Created {
    SessionInfo info;
    friend bool operator==(const Created&, const Created&) = default;
};
}  // namespace session_event

using SessionEvent =
    std::variant<session_event::Data, session_event::GridDiff, session_event::OscEvent,
                 session_event::Exit, session_event::Notification, session_event::NeedsInput,
                 session_event::Created>;
inline constexpr std::array<std::string_view, 7> SESSION_EVENT_NAMES{
    "data", "gridDiff", "oscEvent", "exit", "notification", "needsInput", "created"};

// Compact JSON, members in declared order (a session event's "type" first). Absent optional
// members are written as null, except a SessionInfo's exitCode, which is left out.
std::string to_json(const SessionInfo& info);
std::string to_json(const CreateSessionOptions& options);
std::string to_json(const SessionEvent& event);

// Strict readers: members in any order, unknown keys skipped, a key given twice refused, a
// missing required key refused, null or missing optional members read as absent.
rec::R<SessionStatus> read_session_status(const Value& value);
rec::R<SessionInfo> read_session_info(const Value& value);
rec::R<CreateSessionOptions> read_create_session_options(const Value& value);
rec::R<SessionEvent> read_session_event(const Value& value);

// `CreateSessionOptions { session_id: "s", ..., env: Some(["PATH"]), pty_trace_dir: None }`;
// environment values are left out.
std::string debug_string(const CreateSessionOptions& options);

}  // namespace tarvic::daemon::types

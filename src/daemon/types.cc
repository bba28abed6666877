// The session records' member tables, JSON forms, strict readers and the native terminal title.
#include "daemon/types.h"

#include <fmt/format.h>

#include <tuple>

#include "base/unicode.h"
#include "daemon/wire.h"
#include "daemon/wire_text.h"

namespace tarvic::daemon::types {

namespace {

using wire::field;
using wire::Rule;

// Tables of JSON keys and member pointers drive the conversions here: the same table serves the
// writer and the strict reader of a record, and for CreateSessionOptions the debug text as well.
// Session events have one table per alternative, while SESSION_EVENT_NAMES gives the tags in the
// order of the variant's alternatives, so the two lists must change together. The terminal title
// is built apart from this, from helpers that count code points and not bytes.
constexpr auto session_info_fields() {
    using S = SessionInfo;
    // Reordering entries or renaming a key changes both the bytes written and what the reader
    // accepts, since to_json and read_session_info take this same table.
    return std::tuple{
        field("id", &S::id),
        field("label", &S::label),
        field("artifactId", &S::artifact_id),
        field("actionId", &S::action_id),
        field("codeRoot", &S::code_root),
        field("sessionPath", &S::session_path),
        field("pid", &S::pid),
        field("status", &S::status),
        field("exitCode", &S::exit_code, Rule::OmitWhenAbsent),
        field("cols", &S::cols),
        field("rows", &S::rows),
        field("created", &S::created),
        field("needsInput", &S::needs_input),
    };
}

constexpr auto create_session_options_fields() {
    using O = CreateSessionOptions;
    // The fourth argument is the name shown in the debug text where it differs from the JSON key.
    // Rule::Required on an optional member such as artifactId does not demand the key: a missing
    // one still reads as absent. projectId may be missing and then reads as an empty string, but a
    // null there is refused.
    return std::tuple{
        field("sessionId", &O::session_id, Rule::Required, "session_id"),
        field("label", &O::label),
        field("projectPath", &O::project_path, Rule::Required, "project_path"),
        field("projectId", &O::project_id, Rule::DefaultWhenMissing, "project_id"),
        field("cols", &O::cols),
        field("rows", &O::rows),
        field("artifactId", &O::artifact_id, Rule::Required, "artifact_id"),
        field("actionId", &O::action_id, Rule::Required, "action_id"),
        field("cwdOverride", &O::cwd_override, Rule::Required, "cwd_override"),
        field("shell", &O::shell),
        field("shellArgs", &O::shell_args, Rule::Required, "shell_args"),
        field("command", &O::command),
        field("commandLabel", &O::command_label, Rule::Required, "command_label"),
        field("argv", &O::argv),
        field("env", &O::env),
        field("ptyTraceDir", &O::pty_trace_dir, Rule::Required, "pty_trace_dir"),
    };
}

// The first `count` characters (code points) of a text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    // pos moves by whole code points, so the cut never splits a character: nine two-byte
    // characters with a count of 8 give pos 16 of 18 bytes. A shorter text comes back whole. The
    // result is a view into `text` and must not outlive it.
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) unicode::decode_next(text, pos);
    return text.substr(0, pos);
}

std::size_t count_characters(std::string_view text) {
    std::size_t pos = 0, n = 0;
    // Steps with the same decoder as first_characters, so the count and the cut agree on what one
    // character is.
    for (; pos < text.size(); ++n) unicode::decode_next(text, pos);
    return n;
}

// The ellipsis is not included: a cut context is 24 characters plus the ellipsis.
constexpr std::size_t TITLE_CONTEXT_CHARACTERS = 24;

}  // namespace

// The members of each session event, found by the union reader and writer.
namespace session_event {
// The unnamed pointer only selects the overload by type and is never read. The overloads stand in
// the namespace of the event types, where argument-dependent lookup can find them. Keys are
// snake_case here, unlike those of the two records above.
constexpr auto fields(const Data*) {
    return std::tuple{field("session_id", &Data::session_id), field("data", &Data::data)};
}
constexpr auto fields(const GridDiff*) {
    return std::tuple{field("session_id", &GridDiff::session_id), field("diff", &GridDiff::diff)};
}
constexpr auto fields(const OscEvent*) {
    return std::tuple{field("session_id", &OscEvent::session_id), field("event", &OscEvent::event)};
}
constexpr auto fields(const Exit*) {
    // With no omit rule, an absent exit_code is written as null, unlike the exitCode of
    // SessionInfo.
    return std::tuple{field("session_id", &Exit::session_id), field("exit_code", &Exit::exit_code),
                      field("should_remove", &Exit::should_remove)};
}
constexpr auto fields(const Notification*) {
    return std::tuple{field("session_id", &Notification::session_id),
                      field("title", &Notification::title), field("body", &Notification::body)};
}
constexpr auto fields(const NeedsInput*) {
    return std::tuple{field("session_id", &NeedsInput::session_id),
                      field("needs_input", &NeedsInput::needs_input)};
}
// The nested info keeps the camelCase keys of its own table.
constexpr auto fields(const Created*) { return std::tuple{field("info", &Created::info)}; }
}  // namespace session_event

std::string SessionInfo::native_terminal_title(std::optional<std::string_view> context) const {
    std::string marker = fmt::format("trv:{}", first_characters(id, 8));
    // An empty context counts as none, which avoids a title that starts with a separator.
    if (!context || context->empty()) return fmt::format("{} \u00b7 {}", label, marker);
    std::string shortened(*context);
    // Exactly 24 characters stay as they are; 25 become the first 24 and an ellipsis.
    if (count_characters(*context) > TITLE_CONTEXT_CHARACTERS) {
        shortened = std::string(first_characters(*context, TITLE_CONTEXT_CHARACTERS)) + "\u2026";
    }
    return fmt::format("{} \u00b7 {} \u00b7 {}", shortened, label, marker);
}

std::string to_json(const SessionInfo& info) {
    return wire::write_record(info, session_info_fields());
}

std::string to_json(const CreateSessionOptions& options) {
    return wire::write_record(options, create_session_options_fields());
}

std::string to_json(const SessionEvent& event) {
    return wire::write_union(event, SESSION_EVENT_NAMES);
}

// A status is its name, or an object whose single key is the name and whose value is null or
// an empty object.
rec::R<SessionStatus> read_session_status(const Value& value) {
    if (!value.is_map()) return rec::read_enum<SessionStatus>(value, SESSION_STATUS_NAMES);
    const Value::Map& map = value.as_map();
    // An empty object is refused here as well as one with two names.
    if (map.size() != 1) return err(rec::invalid_value(value, "map with a single key"));
    // The key is read like a plain status, so an unknown name gives the same kind of error in both
    // forms.
    auto status = TRY(rec::read_enum<SessionStatus>(map[0].key, SESSION_STATUS_NAMES));
    const Value& content = map[0].value;
    // {"exited":null} and {"exited":{}} pass; {"exited":1} is refused.
    if (!content.is_null() && !(content.is_map() && content.as_map().empty())) {
        return err(rec::invalid_type(content, "unit variant"));
    }
    return status;
}

rec::R<SessionInfo> read_session_info(const Value& value) {
    // The quoted type name is what a refusal says it expected, as in "expected struct
    // SessionInfo".
    return wire::read_record<SessionInfo>(value, "struct SessionInfo", session_info_fields());
}

rec::R<CreateSessionOptions> read_create_session_options(const Value& value) {
    return wire::read_record<CreateSessionOptions>(value, "struct CreateSessionOptions",
                                                   create_session_options_fields());
}

rec::R<SessionEvent> read_session_event(const Value& value) {
    return wire::read_union<SessionEvent>(value, "internally tagged enum SessionEvent",
                                          SESSION_EVENT_NAMES);
}

std::string debug_string(const CreateSessionOptions& options) {
    return wire::debug_record("CreateSessionOptions", options, create_session_options_fields());
}

}  // namespace tarvic::daemon::types

namespace tarvic::daemon::wire::text {

// Takes its tags from the same array as read_session_event, so both readers know the same event
// names.
std::optional<types::SessionEvent> TextCodec<types::SessionEvent>::read(Span span) {
    return read_union<types::SessionEvent>(span, types::SESSION_EVENT_NAMES);
}

}  // namespace tarvic::daemon::wire::text

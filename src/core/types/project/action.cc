// The action record and the reader of an action document's front matter.
#include "core/types/project/action.h"

#include <array>

#include "core/types/reading.h"

namespace tarvic {

namespace {

// Both tables are indexed by enum value and also serve as the accepted spellings in
// read_action_metadata, so their order must match ForwardEvent and ActionSuccess.
constexpr std::array<std::string_view, 1> FORWARD_NAMES = {"comment-added"};
constexpr std::array<std::string_view, 2> SUCCESS_NAMES = {"exit-code", "session-end"};

// parse_mode_value fails with a plain message; this wraps it in a record error carrying the
// position of the mode value.
rec::R<ModeConfig> read_mode(const Value& value) {
    auto mode = parse_mode_value(value);
    if (!mode) return err(rec::custom(std::move(mode).error(), value.mark));
    return std::move(*mode);
}

}  // namespace

std::string_view forward_event_name(ForwardEvent event) {
    return FORWARD_NAMES[static_cast<std::size_t>(event)];
}

std::string_view action_success_name(ActionSuccess success) {
    return SUCCESS_NAMES[static_cast<std::size_t>(success)];
}

// Returns a copy, so changing the result leaves the metadata as it was.
OrderedMap<std::string, ModeConfig> ActionMetadata::resolved_modes() const {
    if (modes) return *modes;
    OrderedMap<std::string, ModeConfig> out;
    // Tests for presence, not content: `command: ''` still gives a shell mode with an empty
    // command.
    if (command) out.insert("shell", ShellConfig{*command});
    return out;
}

rec::R<ActionMetadata> read_action_metadata(const Value& value) {
    if (value.is_null()) return ActionMetadata{};
    auto map = TRY(rec::MapReader::open(value, "struct ActionMetadata"));
    ActionMetadata metadata;
    // Absent or null leaves the optional unset, but `modes: {}` sets it to an empty map.
    // resolved_modes relies on that difference: the empty map suppresses `command`.
    metadata.modes = TRY(
        map.optional("modes", [](const Value& v) { return rec::read_string_map(v, read_mode); }));
    metadata.command = TRY(map.optional("command", rec::read_string));
    metadata.display = TRY(map.optional("display", read_display));
    // Repeated events are kept, so [comment-added, comment-added] gives two entries.
    metadata.forward = TRY(
        reading::list_or_null_empty(map, "forward", rec::enum_reader<ForwardEvent>(FORWARD_NAMES)));
    metadata.success = TRY(map.optional("success", rec::enum_reader<ActionSuccess>(SUCCESS_NAMES)));
    return metadata;
}

Action Action::create(std::string name, std::string path, std::string file_name,
                      std::string content, std::string body,
                      OrderedMap<std::string, ModeConfig> modes,
                      std::optional<DisplayProperties> display, std::vector<ForwardEvent> forward,
                      std::optional<ActionSuccess> success) {
    // An action has no id of its own: id is a copy of name, made before name is moved, since
    // braced initialisers run left to right. The struct has forward before display, the reverse of
    // the parameters.
    return Action{std::string(name),  std::move(name), std::move(path),  std::move(file_name),
                  std::move(content), std::move(body), std::move(modes), std::move(forward),
                  std::move(display), success};
}

}  // namespace tarvic

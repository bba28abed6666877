// Actions: launchable agent commands with their launch modes, forwarded events and success rule.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/ordered_map.h"
#include "base/record.h"
#include "base/value.h"
#include "core/types/display.h"
#include "core/types/project/mode.h"

namespace tarvic {

enum class ForwardEvent { CommentAdded };
enum class ActionSuccess { ExitCode, SessionEnd };

// "comment-added"; "exit-code", "session-end".
std::string_view forward_event_name(ForwardEvent event);
std::string_view action_success_name(ActionSuccess success);

// The front matter of an action document.
struct ActionMetadata {
    std::optional<OrderedMap<std::string, ModeConfig>> modes;
    std::optional<std::string> command;
    std::optional<DisplayProperties> display;
    std::vector<ForwardEvent> forward;
    std::optional<ActionSuccess> success;
    friend bool operator==(const ActionMetadata&, const ActionMetadata&) = default;

    // `modes` when present, even empty; else one "shell" mode running `command`; else none.
    OrderedMap<std::string, ModeConfig> resolved_modes() const;
};

// Null reads as a mapping without keys. A bad mode value fails with its classification message.
rec::R<ActionMetadata> read_action_metadata(const Value& value);

struct Action {
    std::string id;
    std::string name;
    std::string path;
    std::string file_name;
    std::string content;
    // The system prompt.
    std::string body;
    OrderedMap<std::string, ModeConfig> modes;
    std::vector<ForwardEvent> forward;
    std::optional<DisplayProperties> display;
    std::optional<ActionSuccess> success;

    static Action create(std::string name, std::string path, std::string file_name,
                         std::string content, std::string body,
                         OrderedMap<std::string, ModeConfig> modes,
                         std::optional<DisplayProperties> display,
                         std::vector<ForwardEvent> forward, std::optional<ActionSuccess> success);
    friend bool operator==(const Action&, const Action&) = default;
};

}  // namespace tarvic

// Presentation of actions: one action, and the action list with a one-line summary of each.
#pragma once

#include <string>
#include <vector>

#include "commands/output.h"
#include "core/types/project/action.h"

namespace tarvic::commands::display::action {

// Raw: the stored text. JSON: "body" (trimmed), "display", "forward", "modes", "name". For people:
// the name, its modes with their settings, display settings, forwarded events and the body.
std::string render_get(const Action& action, OutputFormat format);

// In the order given. Raw: the names, one a line. JSON: an array of render_get's objects. For
// people: "  {glyph} {name} — {summary}" lines, the summary taken from the first mode.
std::string render_list(const std::vector<Action>& actions, OutputFormat format);

}  // namespace tarvic::commands::display::action

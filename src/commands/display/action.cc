// One action and the action list in every output form.
#include "commands/display/action.h"

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "base/yaml.h"
#include "commands/display/common.h"
#include "commands/style.h"

namespace tarvic::commands::display::action {
namespace {

// An action is rendered as its raw content, as JSON or as styled text, and the list gives each
// action one line with a short summary. render_get() picks the form itself, while render_list()
// hands record_list() callbacks that work on an index. The helpers return finished pieces with
// their line ends, so the pieces are simply joined. Lengths are counted in decoded characters and
// not in bytes, so a cut cannot split a character.
constexpr std::size_t SUMMARY_CHARACTERS = 40;

nlohmann::json action_json(const Action& action) {
    // Starts as an explicit array, since a default json value is null and an action without events
    // must give []. The modes below start as an object for the same reason.
    nlohmann::json forward = nlohmann::json::array();
    for (ForwardEvent event : action.forward) forward.push_back(forward_event_name(event));
    nlohmann::json modes = nlohmann::json::object();
    for (const auto& [name, mode] : action.modes) modes[name] = mode_config_to_json(mode);
    return {{"body", unicode::trim(action.body)},
            {"display", display_json(action.display)},
            {"forward", std::move(forward)},
            {"modes", std::move(modes)},
            {"name", action.name}};
}

// The mode's settings as YAML, one indented line each; empty lines and document markers left out.
std::string mode_lines(const ModeConfig& mode) {
    const std::string yaml = yaml::emit(mode_config_to_yaml(mode));
    std::string lines;
    std::size_t start = 0;
    while (start < yaml.size()) {
        std::size_t end = yaml.find('\n', start);
        // A last line without a line end runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string::npos) end = yaml.size();
        std::string_view line(yaml.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // For "---\na: 1\n" only "      a: 1" is kept, indented below its mode's name.
        if (!line.empty() && line != "---") lines += "      " + std::string(line) + "\n";
        start = end + 1;
    }
    return lines;
}

std::string modes_section(const Action& action) {
    if (action.modes.empty()) return labelled("Modes", style::dimmed("(none)"));
    std::string text = "  " + style::bold_colored("Modes", style::Color::Green) + ":\n";
    for (const auto& [name, mode] : action.modes) {
        text += "    " + style::bold(name) + ":\n" + mode_lines(mode);
    }
    return text;
}

std::string forward_line(const Action& action) {
    // Without events the line is left out altogether, unlike the modes, which show "(none)".
    if (action.forward.empty()) return {};
    std::string events;
    for (ForwardEvent event : action.forward) {
        if (!events.empty()) events += ", ";
        events += forward_event_name(event);
    }
    return labelled("Forward", events);
}

// The first `count` characters of a text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // decode_next moves pos past one character. The loop also stops at the end of the text, so a
    // count beyond its length gives the whole text.
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) unicode::decode_next(text, pos);
    return text.substr(0, pos);
}

// Differs from size() outside ASCII: "é" counts as 1 although it takes two bytes in UTF-8.
std::size_t character_count(std::string_view text) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size()) {
        unicode::decode_next(text, pos);
        ++count;
    }
    return count;
}

// The shell command of the first mode, shortened to 40 characters; "[mode: {}]" when the first
// mode has no command to show; a dimmed note without modes.
std::string summary(const Action& action) {
    if (action.modes.empty()) return style::dimmed("(no modes configured)");
    // Safe to dereference only because the empty case has returned above.
    const auto& [name, mode] = *action.modes.begin();
    const auto* shell = std::get_if<ShellConfig>(&mode);
    if (shell == nullptr || shell->command.empty()) return "[mode: " + name + "]";
    if (character_count(shell->command) <= SUMMARY_CHARACTERS) return shell->command;
    // One character is given up for the ellipsis: a command of 41 characters becomes 39 and the
    // ellipsis, 40 in all, while one of exactly 40 is shown whole.
    return std::string(first_characters(shell->command, SUMMARY_CHARACTERS - 1)) + "\u2026";
}

std::string list_line(const Action& action) {
    const std::string glyph = icon_glyph(action.display);
    // The space belongs to the glyph, so an action without one does not start with an extra blank.
    const std::string head = glyph.empty() ? "" : glyph + " ";
    return "  " + head + style::bold(action.name) + " \u2014 " + summary(action) + "\n";
}

}  // namespace

std::string render_get(const Action& action, OutputFormat format) {
    // The content goes out untouched, whereas the JSON form trims the body.
    if (format == OutputFormat::Raw) return action.content;
    if (format == OutputFormat::Json) return json_text(action_json(action));
    return record_heading(action.name) + modes_section(action) +
           display_lines(action.display, true) + forward_line(action) + body_section(action.body);
}

std::string render_list(const std::vector<Action>& actions, OutputFormat format) {
    return record_list(
        actions.size(), format, "No actions found.\n",
        [&](std::size_t i) { return actions[i].name; },
        [&](std::size_t i) { return action_json(actions[i]); },
        [&](std::size_t i) { return list_line(actions[i]); });
}

}  // namespace tarvic::commands::display::action

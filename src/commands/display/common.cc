// JSON results and the human view shared by the project presentations.
#include "commands/display/common.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/unicode.h"
#include "commands/display/markdown.h"
#include "commands/icons.h"
#include "commands/style.h"

namespace tarvic::commands::display {
namespace {

using style::Color;

// The texts joined with "\n" and followed by one "\n" (a single "\n" for none).
std::string raw_lines(const std::vector<std::string>& texts) {
    std::string text;
    // The line end goes between the texts, and the last one is added after the loop: "a" and "b"
    // give "a\nb\n". An empty text keeps its place as an empty line.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text += "\n";
        text += texts[i];
    }
    return text + "\n";
}

std::string render_markdown(std::string_view markdown) {
    return markdown::render(markdown, markdown::terminal_width());
}

}  // namespace

// Here json is the project's own namespace, not the nlohmann type.
std::string json_text(const nlohmann::json& value) { return json::dump_pretty(value) + "\n"; }

// Calls only the callback of the chosen format, with the indexes from 0 to count - 1 in order, so
// the caller's records must stay unchanged meanwhile. The text in `none` serves the human form
// alone: with no records, raw gives a single line end and JSON an empty array.
std::string record_list(std::size_t count, OutputFormat format, std::string_view none,
                        const std::function<std::string(std::size_t)>& name_of,
                        const std::function<nlohmann::json(std::size_t)>& json_of,
                        const std::function<std::string(std::size_t)>& line_of) {
    if (format == OutputFormat::Raw) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < count; ++i) names.push_back(name_of(i));
        return raw_lines(names);
    }
    if (format == OutputFormat::Json) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) list.push_back(json_of(i));
        return json_text(list);
    }
    // Returned as it is, so the caller supplies any line end.
    if (count == 0) return std::string(none);
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += line_of(i);
    return text;
}

nlohmann::json display_json(const std::optional<DisplayProperties>& display) {
    // Absent settings become null, so a caller's key stays present.
    return display ? display_to_json(*display) : nlohmann::json(nullptr);
}

std::string rule_line() {
    std::string rule;
    // Appended in a loop because the character takes three bytes and cannot be a single char fill.
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    return style::dimmed(rule) + "\n";
}

std::string record_heading(std::string_view name) {
    // The rule is part of the heading, so callers must not add another before their first field.
    return style::bold_colored(name, Color::Cyan) + "\n" + rule_line();
}

std::string labelled(std::string_view label, std::string_view value) {
    // Only the label is coloured; the value goes in untouched and may carry styling of its own.
    return "  " + style::bold_colored(label, Color::Green) + ": " + std::string(value) + "\n";
}

// Settings that are not set leave no line, and without any the result is empty, so it can be
// appended unconditionally. An emoji is shown only if the caller asks for it.
std::string display_lines(const std::optional<DisplayProperties>& display, bool with_emoji) {
    if (!display) return {};
    std::string lines;
    if (display->color) lines += labelled("Color", *display->color);
    if (display->icon) lines += labelled("Icon", *display->icon);
    if (with_emoji && display->emoji) lines += labelled("Emoji", *display->emoji);
    return lines;
}

std::string body_section(std::string_view body) {
    const std::string_view trimmed = unicode::trim(body);
    // A body of white space alone yields nothing, not even the rule.
    if (trimmed.empty()) return {};
    return rule_line() + "\n" + render_markdown(trimmed);
}

std::string icon_glyph(const std::optional<DisplayProperties>& display) {
    // Empty when no icon is set, which leaves the choice of a substitute to the caller.
    if (!display || !display->icon) return {};
    return std::string(icons::icon_for_name(*display->icon));
}

}  // namespace tarvic::commands::display

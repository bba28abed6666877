// Pieces shared by the presentations of the project commands: JSON results and the human view of
// one record (heading, rules, labelled lines, the Markdown body).
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/output.h"
#include "core/types/display.h"

namespace tarvic::commands::display {

// Pretty-printed with a two-space indent and followed by one line feed; objects list their keys in
// ascending byte order.
std::string json_text(const nlohmann::json& value);

// A list of `count` records in every form: raw, the name of each one a line; JSON, an array of
// each record's object; for people `none` when there is no record, else the line of each.
std::string record_list(std::size_t count, OutputFormat format, std::string_view none,
                        const std::function<std::string(std::size_t)>& name_of,
                        const std::function<nlohmann::json(std::size_t)>& json_of,
                        const std::function<std::string(std::size_t)>& line_of);

// null without display settings, else the object of the set keys.
nlohmann::json display_json(const std::optional<DisplayProperties>& display);

// The dimmed rule of 60 "─" and a line feed.
std::string rule_line();
// The record's name in bold cyan on its own line, then the dimmed rule of 60 "─".
std::string record_heading(std::string_view name);
// "  {label}: {value}\n" with the label bold green.
std::string labelled(std::string_view label, std::string_view value);
// "Color", "Icon" and, when `with_emoji`, "Emoji" lines for the set members.
std::string display_lines(const std::optional<DisplayProperties>& display, bool with_emoji);
// Nothing for a body of white space; else the rule, an empty line and the trimmed body rendered
// as Markdown, wrapped to the terminal's width (50 columns when unknown).
std::string body_section(std::string_view body);

// The glyph of the display settings' icon, or the empty text without one.
std::string icon_glyph(const std::optional<DisplayProperties>& display);

}  // namespace tarvic::commands::display

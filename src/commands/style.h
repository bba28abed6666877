// Terminal styling for results shown to people: bold, dimmed and coloured text as ANSI escape
// sequences, written only when the front end has decided that its output takes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarvic::commands::style {

enum class Color : std::uint8_t { Black, Red, Green, Yellow, Blue, Magenta, Cyan, White };

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct Style {
    bool bold = false;
    bool dimmed = false;
    std::variant<std::monostate, Color, Rgb> color;
};

// Whether this process writes escape sequences: off until the front end decides (the command
// line from its environment and terminal; roles whose output is never a terminal leave it off).
bool enabled();
void set_enabled(bool on);

// The text in the style: "ESC[{codes}m{text}ESC[0m" with the codes of bold (1), dimmed (2) and
// the colour (30-37, or 38;2;r;g;b) joined by ";". A reset inside the text is followed by the
// style again, so styled pieces can be nested. Without styling, or for the plain style, the text
// unchanged.
std::string paint(std::string_view text, const Style& style);

inline std::string bold(std::string_view text) {
    return paint(text, {.bold = true, .dimmed = false, .color = {}});
}
inline std::string dimmed(std::string_view text) {
    return paint(text, {.bold = false, .dimmed = true, .color = {}});
}
inline std::string colored(std::string_view text, Color color) {
    return paint(text, {.bold = false, .dimmed = false, .color = color});
}
inline std::string bold_colored(std::string_view text, Color color) {
    return paint(text, {.bold = true, .dimmed = false, .color = color});
}

}  // namespace tarvic::commands::style

// Styled text for the terminal Markdown renderer: runs of text with their marks, their width in
// columns, greedy word wrapping, and the escape sequences of a finished line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::commands::display {

// Marks combine; each maps to one SGR attribute or colour.
enum Mark : std::uint16_t {
    NONE = 0,
    BOLD = 1 << 0,
    DIM = 1 << 1,
    ITALIC = 1 << 2,
    UNDERLINE = 1 << 3,
    STRIKE = 1 << 4,
    CODE = 1 << 5,     // yellow
    LINK = 1 << 6,     // blue
    HEADING = 1 << 7,  // magenta
};

struct Span {
    std::string text;
    std::uint16_t marks = NONE;
};

// A line of spans, ready to be painted.
using Line = std::vector<Span>;

// Columns the text takes on a terminal (wide characters 2, combining marks 0).
std::size_t text_width(std::string_view text);
std::size_t line_width(const Line& line);

// Breaks the spans into lines of at most `width` columns at blanks (runs of blanks and line feeds
// inside the text count as one blank); a "\n" span forces a break; a word wider than the line is
// cut at character boundaries. No line carries leading or trailing blanks.
std::vector<Line> wrap(const std::vector<Span>& spans, std::size_t width);

// The line's text with each marked span in its escape sequences (when styling is on).
std::string paint(const Line& line);
std::string paint(std::string_view text, std::uint16_t marks);

}  // namespace tarvic::commands::display

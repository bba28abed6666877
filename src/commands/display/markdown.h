// The Markdown renderer for the terminal: GitHub-flavoured Markdown laid out as styled, wrapped
// text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvic::commands::display::markdown {

// The width of standard output's terminal in columns, or 50 when it cannot be determined.
std::size_t terminal_width();

// The document as lines of at most `width` columns (code blocks, tables and rules excepted),
// blocks separated by an empty line, each line ending in a line feed; the empty text for an empty
// document. Headings, emphasis, strong text, strikethrough, code and links are styled through the
// terminal styling decision; lists get bullets or numbers, block quotes a bar, tables columns.
std::string render(std::string_view markdown, std::size_t width);

}  // namespace tarvic::commands::display::markdown

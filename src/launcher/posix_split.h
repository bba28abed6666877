// Splitting a command line into program arguments at white space, with double quotes grouping
// words and backslashes escaping inside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::launcher {

// The words of `command_line`. Double quotes group (and "" gives an empty word); inside them a
// backslash takes the next character literally; outside them backslashes and single quotes are
// ordinary characters. White space (Unicode White_Space) outside quotes separates words. None
// for an unterminated quote, a backslash ending the text inside quotes, or a text without words.
std::optional<std::vector<std::string>> posix_split(std::string_view command_line);

}  // namespace tarvic::launcher

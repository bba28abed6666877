// The start-up banner shown when the program runs without a command, and its logo.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "commands/error.h"

namespace tarvic::cli::banner {

using Entry = std::pair<std::string_view, std::string_view>;  // (command text, description)

// The 15 logo lines: four blanks and 36 cells each, the cells of the two triangles written as
// 24-bit colour escape sequences whatever the output goes to.
std::string logo();

// The title line and one line per (command text, description) pair.
std::string section(std::string_view title, std::span<const Entry> entries);

// The current directory as the banner shows it: its bytes with ill-formed UTF-8 replaced, the
// text prefix HOME (when set and non-empty) replaced by "~"; empty when it cannot be read.
std::string directory_display(const std::optional<std::string>& cwd,
                              const std::optional<std::string>& home);

// The whole banner with the given directory line.
std::string banner_text(std::string_view directory);

// Write the logo, the banner (for this process's directory and HOME) or one section to
// standard output.
Result<void, commands::CliError> print_logo();
Result<void, commands::CliError> print_banner();
Result<void, commands::CliError> print_section(std::string_view title,
                                               std::span<const Entry> entries);

}  // namespace tarvic::cli::banner

// The argument parser: matches argv against a grammar description, or says how the process ends
// instead (help, version, usage error).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "cli/args/command.h"
#include "cli/args/matches.h"

namespace tarvic::cli::args {

// The parser ended the command line itself: the text to print, where, and the exit status.
struct ParseExit {
    enum class Stream { Stdout, Stderr };
    int status = 0;
    Stream stream = Stream::Stdout;
    std::string text;

    friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

inline constexpr int USAGE_ERROR_STATUS = 2;

// Matches `argv` (the first element is the program path, whose file name names the program in
// usage lines) against `root`. Help and version requests end with status 0 on standard output;
// usage errors and a group given without any argument end with status 2 on standard error.
Result<Matches, ParseExit> parse(const Command& root, const std::vector<std::string>& argv);

// The usage error of a failed conversion of matches into a command value, with the root's usage.
ParseExit conversion_error(const Command& root, const std::string& program,
                           const std::string& message);

// The name of the program in usage lines: the file name of argv[0], else the root's name.
std::string program_name(const Command& root, const std::vector<std::string>& argv);

}  // namespace tarvic::cli::args

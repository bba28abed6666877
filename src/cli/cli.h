// Cli: the parsed command line (the command and the three global options), and the root command
// that describes the whole grammar.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "cli/args/parser.h"
#include "cli/routes/commands.h"
#include "commands/output.h"

namespace tarvic::cli {

struct Cli {
    // Absent when no command word was given.
    std::optional<Commands> subcommand;
    commands::OutputFormat output = commands::OutputFormat::Human;
    std::optional<std::filesystem::path> project;
    bool non_interactive = false;

    // The root command `tarvic` with every command below it and the global options.
    static args::Command command();

    // Parses `argv` (the first element is the program path). Help, version and usage errors come
    // back as the parser's exit.
    static Result<Cli, args::ParseExit> try_parse(const std::vector<std::string>& argv);

    // Parses the process arguments; help, version and usage errors are printed and end the
    // process with the parser's status.
    static Cli parse(int argc, char** argv);
};

}  // namespace tarvic::cli

// The root command and the conversion of the parser's matches into Cli.
#include "cli/cli.h"

#include <optional>
#include <string_view>

#include "cli/args/command.h"
#include "cli/exit.h"
#include "cli/program.h"
#include "commands/stdio.h"

namespace tarvic::cli {
namespace {

Result<Cli, std::string> from_matches(args::Matches& matches) {
    Cli cli;
    if (matches.subcommand_name() != nullptr) {
        cli.subcommand = TRY(Commands::from_arg_matches_mut(matches));
    }
    cli.output = TRY(matches.take_required<commands::OutputFormat>("output"));
    cli.project = matches.take_optional<std::filesystem::path>("project");
    cli.non_interactive = TRY(matches.take_required<bool>("non_interactive"));
    return cli;
}

// The root command with its global options and none of the commands below it.
args::Command root_command() {
    using args::Arg;
    args::Command root{std::string(PROGRAM_NAME)};
    root.optional_subcommand()
        .arg(Arg::option("output")
                 .global()
                 .default_value("human")
                 .parser(args::from_fn(&commands::OutputFormat::from_str))
                 .help("Output format: human-readable, JSON, or raw"))
        .arg(Arg::option("project")
                 .global()
                 .parser(args::path())
                 .help("Path to the Tarvic project root (overrides auto-detection)"))
        .arg(Arg::flag("non_interactive").global().help("Disable interactive prompts"));
    root.about("Tarvic \u2014 project management for your codebase")
        .version(std::string(PROGRAM_VERSION));
    return root;
}

// The position of the next command word of the command line from `from` on, past the root's own
// options and their values (accepted below every command word too); nothing when something else
// comes first (help, a short option, "--", an unknown option), which the whole grammar then
// answers.
std::optional<std::size_t> next_word(const args::Command& root,
                                     const std::vector<std::string>& argv, std::size_t from) {
    for (std::size_t k = from; k < argv.size(); ++k) {
        const std::string_view token = argv[k];
        if (!token.starts_with("-")) return k;
        if (!token.starts_with("--") || token == "--") return std::nullopt;
        const std::string_view body = token.substr(2);
        const std::size_t eq = body.find('=');
        const args::Arg* arg = nullptr;
        for (const args::Arg& candidate : root.args()) {
            if (candidate.long_name() == body.substr(0, eq)) arg = &candidate;
        }
        if (arg == nullptr) return std::nullopt;
        if (arg->takes_value() && eq == std::string_view::npos) ++k;
    }
    return std::nullopt;
}

}  // namespace

args::Command Cli::command() {
    args::Command root = root_command();
    Commands::augment_subcommands(root);
    return root;
}

Result<Cli, args::ParseExit> Cli::try_parse(const std::vector<std::string>& argv) {
    // A command line that names a command needs the grammar of that command alone, and of the
    // subcommand it names below it: building the others' (a few hundred thousand instructions
    // and their memory) was most of a short command's own time.
    args::Command root = root_command();
    const std::optional<std::size_t> word = next_word(root, argv, 1);
    std::optional<std::string_view> next;
    if (word) {
        if (const std::optional<std::size_t> below = next_word(root, argv, *word + 1)) {
            next = argv[*below];
        }
    }
    if (!word || !Commands::augment_subcommand(root, argv[*word], next)) {
        Commands::augment_subcommands(root);
    }
    args::Matches matches = TRY(args::parse(root, argv));
    auto cli = from_matches(matches);
    if (!cli.ok()) {
        return err(args::conversion_error(root, args::program_name(root, argv), cli.error()));
    }
    return std::move(cli).value();
}

Cli Cli::parse(int argc, char** argv) {
    auto cli = try_parse(std::vector<std::string>(argv, argv + argc));
    if (cli.ok()) return std::move(cli).value();
    const args::ParseExit& exit = cli.error();
    if (exit.stream == args::ParseExit::Stream::Stderr) {
        (void)commands::write_stderr(exit.text);
        exit_process(exit.status);
    }
    auto written = commands::write_stdout(exit.text);
    if (!written.ok()) {
        (void)commands::write_stderr("Error: " + commands::CliError::io(written.error()).message() +
                                     "\n");
        exit_process(1);
    }
    exit_process(exit.status);
}

}  // namespace tarvic::cli

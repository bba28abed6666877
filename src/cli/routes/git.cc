// The `git` group: `git auth login`, `status` and `logout`, each for one provider.
#include "cli/routes/git.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/routes/commands.h"

namespace tarvic::cli {
namespace {

args::Command auth_subcommand(const char* name, const char* about) {
    return args::Command(name).about(about).arg(args::Arg::option("provider")
                                                    .default_value("github")
                                                    .help("Provider name (default: github)"));
}

args::Command git_grammar() {
    args::Command auth("auth");
    auth.about("Authenticate with git providers (GitHub, etc.)")
        .subcommand(auth_subcommand(
            "login", "Sign in to a git provider (starts OAuth device flow via the daemon)"))
        .subcommand(auth_subcommand("status", "Check authentication status"))
        .subcommand(auth_subcommand("logout", "Sign out of a git provider"));
    return args::Command("git")
        .about("Git operations (authentication, push, pull, etc.)")
        .subcommand(std::move(auth));
}

Result<Commands, std::string> convert(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    if (name != "auth") return err(args::Matches::unrecognized_subcommand(name));
    auto [action, am] = TRY(m.take_subcommand());
    using G = GitAuthCommands;
    const auto wrap = [](G auth) {
        return Commands{GitCommands{GitCommands::Auth{std::move(auth)}}};
    };
    if (action == "login") return wrap(G{G::Login{TRY(am.take_required<std::string>("provider"))}});
    if (action == "status")
        return wrap(G{G::Status{TRY(am.take_required<std::string>("provider"))}});
    if (action == "logout")
        return wrap(G{G::Logout{TRY(am.take_required<std::string>("provider"))}});
    return err(args::Matches::unrecognized_subcommand(action));
}

RouteResult run(Commands& command, const RouteContext&) {
    const auto& auth = std::get<GitCommands::Auth>(std::get<GitCommands>(command.kind).kind);
    const args::Command grammar = git_grammar();
    return not_available("git auth " +
                         subcommand_word(grammar.subcommands().front(), auth.command.kind.index()));
}

}  // namespace

const CommandDescriptor GIT_COMMAND{git_grammar, convert, run};

}  // namespace tarvic::cli

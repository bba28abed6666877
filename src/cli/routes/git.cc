// The `git` group: `git auth login`, `status` and `logout`, each for one provider.
#include "cli/routes/git.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/auth_daemon.h"
#include "cli/routes/commands.h"
#include "commands/git_auth.h"
#include "commands/stdio.h"

namespace tarvic::cli {
namespace {

// Shared by the three auth actions, so they take the same --provider option with the same default.
args::Command auth_subcommand(const char* name, const char* about) {
    return args::Command(name).about(about).arg(args::Arg::option("provider")
                                                    .default_value("github")
                                                    .help("Provider name (default: github)"));
}

// Builds two levels, `git` over `auth` over the three actions, and convert has to unwrap them in
// the same order.
args::Command git_grammar() {
    args::Command auth("auth");
    auth.about("Authenticate with git providers (GitHub, etc.)")
        .subcommand(auth_subcommand(
            "login", "Sign in to a git provider (starts OAuth device flow via the daemon)"))
        .subcommand(auth_subcommand("status", "Check authentication status"))
        .subcommand(auth_subcommand("logout", "Sign out of a git provider"));
    // auth is complete by now and is moved in; subcommands added to the local after this would be
    // lost.
    return args::Command("git")
        .about("Git operations (authentication, push, pull, etc.)")
        .subcommand(std::move(auth));
}

// Takes a subcommand twice: first `auth` from the git matches, then the action from the auth
// matches. An unknown word at either level is reported by that word alone.
Result<Commands, std::string> convert(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    if (name != "auth") return err(args::Matches::unrecognized_subcommand(name));
    auto [action, am] = TRY(m.take_subcommand());
    using G = GitAuthCommands;
    // Puts the action back inside its layers, GitAuthCommands in Auth in GitCommands in Commands,
    // which run later peels off again.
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

// Picks the handler by the alternative held and gives it the provider and a connector from
// auth_daemon_connector().
commands::HandlerResult dispatch(const GitAuthCommands& auth) {
    using G = GitAuthCommands;
    namespace handlers = commands::git_auth;
    if (const auto* login = std::get_if<G::Login>(&auth.kind)) {
        return handlers::handle_login(login->provider, auth_daemon_connector());
    }
    if (const auto* status = std::get_if<G::Status>(&auth.kind)) {
        return handlers::handle_status(status->provider, auth_daemon_connector());
    }
    // Only Logout can remain here; a new alternative needs its own test above, or std::get throws.
    return handlers::handle_logout(std::get<G::Logout>(auth.kind).provider,
                                   auth_daemon_connector());
}

// The message goes to standard error, indented; standard output stays empty.
RouteResult run(Commands& command, const RouteContext&) {
    // Two std::get calls undo the nesting. GitCommands has the single alternative Auth, so the
    // outer one needs no test.
    const auto& auth = std::get<GitCommands::Auth>(std::get<GitCommands>(command.kind).kind);
    auto message = dispatch(auth.command);
    if (!message.ok()) return err(RouteError(std::move(message).error()));
    // A message "Done" is written as two spaces, "Done" and a line feed. If the write fails, the
    // command reports an io error even though the handler has already succeeded.
    if (auto written = commands::write_stderr("  " + *message + "\n"); !written.ok()) {
        return err(RouteError(commands::CliError::io(std::move(written).error())));
    }
    return Ok{};
}

}  // namespace

const CommandDescriptor GIT_COMMAND{git_grammar, convert, run};

}  // namespace tarvic::cli

// The `sessions` group: list, attach, kill and open-in-terminal.
#include "cli/routes/sessions.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/routes/commands.h"
#include "cli/sessions/commands.h"

namespace tarvic::cli {
namespace {

using args::Arg;
using args::Command;

// Ends without a full stop because the long help continues it with ".\n\n" and a second paragraph,
// while the short help shows it as it is.
constexpr const char* OPEN_IN_TERMINAL_ABOUT =
    "Open a session in a native terminal app (Terminal.app, iTerm, Ghostty, GNOME Terminal, "
    "Konsole, Alacritty, Windows Terminal, \u2026)";

// Each subcommand except `list` takes a required "id", and `open-in-terminal` also an optional
// "app". These ids are repeated as literals in from_arg_matches_mut, so both must change together.
Command sessions_grammar() {
    return Command("sessions")
        .about("Manage PTY sessions running in the daemon")
        .subcommand(Command("list").about("List all PTY sessions (active and recent)"))
        .subcommand(Command("attach")
                        .about("Attach to a running PTY session (stream output, forward input)")
                        .arg(Arg::positional("id").required().help("Session ID to attach to")))
        .subcommand(Command("kill")
                        .about("Kill a running PTY session")
                        .arg(Arg::positional("id").required().help("Session ID to kill")))
        .subcommand(
            Command("open-in-terminal")
                .about(OPEN_IN_TERMINAL_ABOUT)
                .long_about(std::string(OPEN_IN_TERMINAL_ABOUT) +
                            ".\n\nWithout `--app`, picks the parent terminal via `$TERM_PROGRAM` "
                            "when running inside one, otherwise falls back to a per-OS default.")
                .arg(Arg::positional("id").required().help("Session ID to attach to"))
                .arg(Arg::option("app").help(
                    "Override the terminal app by stable id (e.g. `terminal-app`, `iterm`, "
                    "`ghostty`, `gnome-terminal`, `konsole`, `alacritty`, `windows-terminal`, "
                    "`generic`)")));
}

// Wraps the family's value in the general Commands type; run below unwraps it again.
Result<Commands, std::string> convert(args::Matches& matches) {
    return Commands{TRY(SessionCommands::from_arg_matches_mut(matches))};
}

// Handles every kind except List, which run must deal with first. After the two tests only
// OpenInTerminal may remain: a List arriving here would make std::get throw
// std::bad_variant_access.
Result<void, commands::CliError> route(const SessionCommands& command) {
    using S = SessionCommands;
    if (const auto* attach = std::get_if<S::Attach>(&command.kind)) {
        return sessions::handle_attach(attach->id);
    }
    if (const auto* kill = std::get_if<S::Kill>(&command.kind)) {
        return sessions::handle_kill(kill->id);
    }
    const auto& open = std::get<S::OpenInTerminal>(command.kind);
    // `app` stays an optional, so the handler can tell a chosen terminal from none given.
    return sessions::handle_open_in_terminal(open.id, open.app);
}

// Splits the family in two. `list` needs the output format and the interactive flag and returns
// its result directly, while the others go through route, whose plain CliError has to be wrapped
// in a RouteError.
RouteResult run(Commands& command, const RouteContext& context) {
    // Relies on convert having made this value; with another family inside, std::get would throw.
    const auto& sessions = std::get<SessionCommands>(command.kind);
    if (std::holds_alternative<SessionCommands::List>(sessions.kind)) {
        return sessions::handle_list(context.output, !context.non_interactive);
    }
    auto outcome = route(sessions);
    if (!outcome.ok()) return err(RouteError(std::move(outcome).error()));
    return Ok{};
}

}  // namespace

// Builds the value for the matched subcommand. A missing required id returns through TRY with its
// error text, while a missing app simply leaves the optional empty.
Result<SessionCommands, std::string> SessionCommands::from_arg_matches_mut(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    if (name == "list") return SessionCommands{List{}};
    if (name == "attach") return SessionCommands{Attach{TRY(m.take_required<S>("id"))}};
    if (name == "kill") return SessionCommands{Kill{TRY(m.take_required<S>("id"))}};
    if (name == "open-in-terminal") {
        return SessionCommands{
            OpenInTerminal{TRY(m.take_required<S>("id")), m.take_optional<S>("app")}};
    }
    // A subcommand added to the grammar alone ends here, as unrecognized.
    return err(args::Matches::unrecognized_subcommand(name));
}

// Pairs convert with run, which is what makes the unchecked std::get in run hold.
const CommandDescriptor SESSIONS_COMMAND{sessions_grammar, convert, run};

}  // namespace tarvic::cli

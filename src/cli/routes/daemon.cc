// The `daemon` group: run, status, restart and logs.
#include "cli/routes/daemon.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/daemon_control.h"
#include "cli/routes/commands.h"

namespace tarvic::cli {
namespace {

using args::Arg;
using args::Command;

// The text given to default_value and the parser belong together: "50" has to be readable as an
// unsigned integer, since convert takes `lines` as a std::size_t.
Command daemon_grammar() {
    return Command("daemon")
        .about("Manage the Tarvic background daemon")
        .subcommand(
            Command("run")
                .about("Start the daemon server (normally launched automatically)")
                .arg(Arg::flag("foreground").help("Run in the foreground with stdout logging")))
        .subcommand(
            Command("status").about("Show daemon status (uptime, connected clients, version)"))
        .subcommand(Command("restart").about("Restart the daemon"))
        .subcommand(Command("logs")
                        .about("Tail the daemon log file")
                        .arg(Arg::option("lines")
                                 .default_value("50")
                                 .parser(args::unsigned_integer())
                                 .help("Number of lines to show")));
}

// Run and Logs carry a value from the matches, while Status and Restart are empty types whose only
// content is which one was chosen.
Result<Commands, std::string> convert(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using D = DaemonCommands;
    // The type asked for has to agree with how the grammar declares the argument: bool for the
    // flag here, std::size_t for `lines` below.
    if (name == "run") return Commands{D{D::Run{TRY(m.take_required<bool>("foreground"))}}};
    if (name == "status") return Commands{D{D::Status{}}};
    if (name == "restart") return Commands{D{D::Restart{}}};
    if (name == "logs") return Commands{D{D::Logs{TRY(m.take_required<std::size_t>("lines"))}}};
    return err(args::Matches::unrecognized_subcommand(name));
}

// Tests the alternatives one by one and hands the matching one to daemon_control.
Result<void, commands::CliError> route(const DaemonCommands& daemon) {
    using D = DaemonCommands;
    if (const auto* run = std::get_if<D::Run>(&daemon.kind)) {
        return daemon_control::handle_run(run->foreground);
    }
    if (std::holds_alternative<D::Status>(daemon.kind)) return daemon_control::handle_status();
    if (std::holds_alternative<D::Restart>(daemon.kind)) return daemon_control::handle_restart();
    // Logs is the only alternative left at this point. One added to the variant without a test
    // above would make std::get throw std::bad_variant_access.
    return daemon_control::handle_logs(std::get<D::Logs>(daemon.kind).lines);
}

// The route context is left unnamed because nothing here uses it: the project, database and output
// settings do not reach the daemon handlers.
RouteResult run(Commands& command, const RouteContext&) {
    auto outcome = route(std::get<DaemonCommands>(command.kind));
    // route reports a CliError, which is wrapped as a RouteError for the caller; success prints
    // nothing here.
    if (!outcome.ok()) return err(RouteError(std::move(outcome).error()));
    return Ok{};
}

}  // namespace

const CommandDescriptor DAEMON_COMMAND{daemon_grammar, convert, run};

}  // namespace tarvic::cli

// The `dev` command: starts the dev server on a port.
#include "cli/routes/dev.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/banner.h"
#include "cli/routes/commands.h"
#include "dev/server.h"

namespace tarvic::cli {
namespace {

// The port is given as text and parsed by args::port(), and convert reads it back as
// std::uint16_t.
args::Command dev_grammar() {
    return args::Command("dev")
        .about("Start the Tarvic dev server (HTTP API + overlay widget)")
        .arg(args::Arg::option("port")
                 .default_value("7890")
                 .parser(args::port())
                 .help("Port to listen on"));
}

Result<Commands, std::string> convert(args::Matches& matches) {
    return Commands{DevCommand{TRY(matches.take_required<std::uint16_t>("port"))}};
}

// Serves on a thread of its own; this thread only waits for its outcome.
RouteResult run(Commands& command, const RouteContext& context) {
    const std::uint16_t port = std::get<DevCommand>(command.kind).port;
    // Declared before the thread starts and destroyed after the join, so it lives for the whole
    // time the server runs.
    const dev::StopSignals signals;
    // Written by the server thread and read here only after join, which orders the two accesses,
    // so no lock is needed.
    Result<void, std::string> outcome = Ok{};
    try {
        // Capturing by reference is sound because the join below ends the thread before these
        // locals go away. An exception escaping dev::run would not reach the catch; it would end
        // the process through std::terminate.
        std::thread server([&] { outcome = dev::run(context.project, port, banner::logo()); });
        server.join();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    if (!outcome.ok())
        return err(RouteError(commands::CliError::parse(std::move(outcome).error())));
    return Ok{};
}

}  // namespace

const CommandDescriptor DEV_COMMAND{dev_grammar, convert, run};

}  // namespace tarvic::cli

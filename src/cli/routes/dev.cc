// The `dev` command: starts the dev server on a port.
#include "cli/routes/dev.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/routes/commands.h"

namespace tarvic::cli {
namespace {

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

RouteResult run(Commands&, const RouteContext&) { return not_available("dev"); }

}  // namespace

const CommandDescriptor DEV_COMMAND{dev_grammar, convert, run};

}  // namespace tarvic::cli

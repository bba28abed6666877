// The `mcp` group: `mcp serve` starts the MCP server over standard input and output.
#include "cli/routes/mcp.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/exit.h"
#include "cli/routes/commands.h"
#include "mcp/serve.h"

namespace tarvic::cli {
namespace {

args::Command mcp_grammar() {
    return args::Command("mcp")
        .about("MCP server for AI agent integration")
        .subcommand(args::Command("serve").about("Start the MCP server over stdio"));
}

Result<Commands, std::string> convert(args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    if (name == "serve") return Commands{McpCommands{McpCommands::Serve{}}};
    return err(args::Matches::unrecognized_subcommand(name));
}

// Serves until the client closes its side; an orderly end exits at once, leaving change
// publications still under way behind.
RouteResult run(Commands&, const RouteContext& context) {
    auto served =
        mcp::run(context.project, [&]() -> platform::Runtime& { return runtime_of(context); });
    if (!served.ok()) return err(RouteError(commands::CliError::parse(std::move(served).error())));
    exit_process(0);
}

}  // namespace

const CommandDescriptor MCP_COMMAND{mcp_grammar, convert, run};

}  // namespace tarvic::cli

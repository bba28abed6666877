// The `mcp` command family.
#pragma once

#include <variant>

#include "cli/routes/descriptor.h"

namespace tarvic::cli {

struct McpCommands {
    struct Serve {};
    std::variant<Serve> kind;
};

extern const CommandDescriptor MCP_COMMAND;

}  // namespace tarvic::cli

// `mcp serve`: the Model Context Protocol over standard input and output, one JSON-RPC 2.0
// message per line. Requests are served concurrently on the runtime and answered by id as they
// finish; standard output carries protocol messages only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace tarvic::platform {
class Runtime;
}

namespace tarvic::mcp {

// Gives the runtime that tool calls run on; asked for on the first call, so that answering
// `initialize` starts no thread.
using RuntimeSource = std::function<platform::Runtime&()>;

// Serves until standard input ends, then waits for the answers still being worked on. Fails with
// "Failed to start MCP server: {}" when the handshake does not complete, and with "MCP server
// error: {}" when standard input or output fails.
Result<void, std::string> run(const std::optional<std::filesystem::path>& project,
                              const RuntimeSource& runtime);

}  // namespace tarvic::mcp

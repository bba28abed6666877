// The `daemon` command family: run the daemon and control it.
#pragma once

#include <cstddef>
#include <variant>

#include "cli/routes/descriptor.h"

namespace tarvic::cli {

struct DaemonCommands {
    struct Run {
        bool foreground = false;
    };
    struct Status {};
    struct Restart {};
    struct Logs {
        std::size_t lines = 50;
    };
    std::variant<Run, Status, Restart, Logs> kind;
};

extern const CommandDescriptor DAEMON_COMMAND;

}  // namespace tarvic::cli

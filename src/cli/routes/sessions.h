// The `sessions` command family: the PTY sessions that run in the daemon.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/routes/descriptor.h"

namespace tarvic::cli {

struct SessionCommands {
    struct List {};
    struct Attach {
        std::string id;
    };
    struct Kill {
        std::string id;
    };
    struct OpenInTerminal {
        std::string id;
        std::optional<std::string> app;
    };
    std::variant<List, Attach, Kill, OpenInTerminal> kind;

    static Result<SessionCommands, std::string> from_arg_matches_mut(args::Matches& matches);
};

extern const CommandDescriptor SESSIONS_COMMAND;

}  // namespace tarvic::cli

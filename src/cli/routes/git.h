// The `git` command family: sign-in to git providers.
#pragma once

#include <string>
#include <variant>

#include "cli/routes/descriptor.h"

namespace tarvic::cli {

// The action under `git auth`; the three types have equal fields and differ only in which handler
// they select.
struct GitAuthCommands {
    struct Login {
        std::string provider;
    };
    struct Status {
        std::string provider;
    };
    struct Logout {
        std::string provider;
    };
    std::variant<Login, Status, Logout> kind;
};

struct GitCommands {
    struct Auth {
        GitAuthCommands command;
    };
    // A variant of one, leaving room beside Auth; code using std::get<Auth> relies on it being
    // alone.
    std::variant<Auth> kind;
};

extern const CommandDescriptor GIT_COMMAND;

}  // namespace tarvic::cli

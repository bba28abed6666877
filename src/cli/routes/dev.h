// The `dev` command: the dev server.
#pragma once

#include <cstdint>

#include "cli/routes/descriptor.h"

namespace tarvic::cli {

struct DevCommand {
    std::uint16_t port = 7890;
};

extern const CommandDescriptor DEV_COMMAND;

}  // namespace tarvic::cli

// The `version` command.
#pragma once

#include "cli/routes/descriptor.h"

namespace tarvic::cli {

struct VersionCommand {};

// "tarvic 0.1.0" and a newline on standard output, whatever the output format.
RouteResult run_version_command();

extern const CommandDescriptor VERSION_COMMAND;

}  // namespace tarvic::cli

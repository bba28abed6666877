// The `notify-hook` command: the agent's notification-hook adapter.
#pragma once

#include "cli/routes/descriptor.h"

namespace tarvic::cli {

struct NotifyHookCommand {};

extern const CommandDescriptor NOTIFY_HOOK_COMMAND;

}  // namespace tarvic::cli

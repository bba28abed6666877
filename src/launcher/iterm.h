// The launcher of iTerm.
#pragma once

#include "launcher/applescript_launcher.h"

namespace tarvic::launcher {

// iTerm's scripts: a new window or tab typed into with `write text`, its sessions found by their
// tty; available when the application is installed or known to `osascript`.
extern const AppleScriptApp ITERM_APP;

class ITerm final : public AppleScriptLauncher {
  public:
    explicit ITerm(const platform::Environment& env = platform::process_environment())
        : AppleScriptLauncher(ITERM_APP, env) {}
};

}  // namespace tarvic::launcher

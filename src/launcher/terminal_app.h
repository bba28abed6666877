// The launcher of Apple's Terminal.
#pragma once

#include "launcher/applescript_launcher.h"

namespace tarvic::launcher {

// Terminal's scripts: a new tab through `do script`, its tabs found by their tty; available
// whenever `osascript` is on the search path.
extern const AppleScriptApp TERMINAL_APP;

class TerminalApp final : public AppleScriptLauncher {
  public:
    explicit TerminalApp(const platform::Environment& env = platform::process_environment())
        : AppleScriptLauncher(TERMINAL_APP, env) {}
};

}  // namespace tarvic::launcher

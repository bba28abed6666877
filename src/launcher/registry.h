// The known terminal launchers and the choice among them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "launcher/launcher.h"
#include "platform/environment.h"

namespace tarvic::launcher {

using LauncherBox = std::unique_ptr<NativeTerminalLauncher>;

// Terminal, iTerm, Ghostty and WezTerm, in this order; each reads `env`, which must outlive it.
std::vector<LauncherBox> all_launchers(
    const platform::Environment& env = platform::process_environment());

// The launcher whose id is exactly `id`, available or not.
LauncherBox launcher_by_id(std::string_view id,
                           const platform::Environment& env = platform::process_environment());

// Terminal's launcher.
LauncherBox default_launcher(const platform::Environment& env = platform::process_environment());

// The launchers that can be driven on this machine, in the order of all_launchers.
std::vector<LauncherBox> available_launchers(
    const platform::Environment& env = platform::process_environment());

// The launcher of the terminal this process runs in, told by TERM_PROGRAM ("Apple_Terminal",
// "iTerm.app", "ghostty", "WezTerm"), when it is available.
LauncherBox launcher_for_current_terminal(
    const platform::Environment& env = platform::process_environment());

}  // namespace tarvic::launcher

// The launcher of iTerm, driven with AppleScript.
#pragma once

#include "launcher/launcher.h"
#include "platform/environment.h"

namespace tarvic::launcher {

class ITerm final : public NativeTerminalLauncher {
  public:
    explicit ITerm(const platform::Environment& env = platform::process_environment())
        : m_env(env) {}

    std::string_view id() const override { return "iterm"; }
    std::string_view name() const override { return "iTerm"; }
    // The application in /Applications, /Applications/Utilities or ~/Applications, or known to
    // `osascript`.
    bool is_available() const override;
    LauncherResult<void> launch_with_command(std::string_view command_line,
                                             std::string_view title) const override;
    LauncherResult<bool> refocus(std::string_view session_id) const override;
    bool supports_refocus() const override { return true; }
    LauncherResult<bool> close_tab_for_session(std::string_view session_id) const override;
    LauncherResult<void> set_current_tab_title(std::string_view title) const override;

  private:
    const platform::Environment& m_env;
};

}  // namespace tarvic::launcher

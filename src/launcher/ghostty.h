// The launcher of Ghostty, through its own program.
#pragma once

#include <filesystem>
#include <optional>

#include "launcher/launcher.h"
#include "platform/environment.h"

namespace tarvic::launcher {

class Ghostty final : public NativeTerminalLauncher {
  public:
    explicit Ghostty(const platform::Environment& env = platform::process_environment())
        : m_env(env) {}

    // `ghostty` on the search path, else the application's program in /Applications or
    // ~/Applications.
    std::optional<std::filesystem::path> resolve_binary() const;

    std::string_view id() const override { return "ghostty"; }
    std::string_view name() const override { return "Ghostty"; }
    bool is_available() const override { return resolve_binary().has_value(); }
    // Starts `ghostty -e <command line>` (the line as one argument) and leaves it running; the
    // title is not used.
    LauncherResult<void> launch_with_command(std::string_view command_line,
                                             std::string_view title) const override;

  private:
    const platform::Environment& m_env;
};

}  // namespace tarvic::launcher

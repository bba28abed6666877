// The launchers' programs: where each is found, running one to its end or leaving it running,
// and the texts of how one ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launcher.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace tarvic::launcher {

// The first of: `name` on the search path, the regular file `app_path` (absolute), the regular
// file `app_path` under HOME (its leading "/" dropped) when HOME is set.
std::optional<std::filesystem::path> resolve_program(std::string_view name,
                                                     std::string_view app_path,
                                                     const platform::Environment& env);

// Runs `argv` (argv[0] a path) to its end with its output collected.
Result<platform::Output, std::error_code> run_collected(std::vector<std::string> argv);

// Starts `argv` with this process's standard streams and leaves it running;
// LauncherError::Spawn when it cannot be started.
LauncherResult<void> start_detached(std::vector<std::string> argv);

// "exit status: 1" or "signal: 9".
std::string exit_status_text(const platform::ExitStatus& status);

// Bytes as text, each ill-formed sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace tarvic::launcher

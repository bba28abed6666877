// Ghostty: a new window running the attach command line.
#include "launcher/ghostty.h"

#include "launcher/programs.h"

namespace tarvic::launcher {

// Finds Ghostty's program and starts it with the command line as a single argument after `-e`. The
// program is looked up afresh for each launch, so an earlier is_available answer is not relied on.
std::optional<std::filesystem::path> Ghostty::resolve_binary() const {
    return resolve_program("ghostty", "/Applications/Ghostty.app/Contents/MacOS/ghostty", m_env);
}

LauncherResult<void> Ghostty::launch_with_command(std::string_view command_line,
                                                  std::string_view) const {
    const auto program = resolve_binary();
    if (!program) return err(LauncherError::not_available("ghostty"));
    return start_detached({program->string(), "-e", std::string(command_line)});
}

}  // namespace tarvic::launcher

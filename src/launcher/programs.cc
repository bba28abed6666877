// Program lookup and runs for the launchers, on the platform's process start.
#include "launcher/programs.h"

#include <sys/stat.h>

#include "base/utf8.h"
#include "platform/path_search.h"

namespace tarvic::launcher {

namespace fs = std::filesystem;

namespace {

// Finds the launchers' programs and runs them, either to the end with collected output or
// detached. Both kinds of run fill a platform::Command with the argument list and differ in the
// platform call they make. The file test uses stat, which follows symbolic links, so a link to a
// regular file counts.
bool is_regular(const fs::path& path) {
    struct ::stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::optional<fs::path> resolve_program(std::string_view name, std::string_view app_path,
                                        const platform::Environment& env) {
    if (auto found = platform::find_on_path(name, env)) return found;
    if (is_regular(fs::path(app_path))) return fs::path(app_path);
    if (const auto home = env.get("HOME")) {
        // The leading slash has to go, because joining an absolute path would replace the home
        // directory: with HOME=/home/u, "/Applications/X" becomes "/home/u/Applications/X".
        const fs::path under_home = fs::path(*home) / fs::path(app_path).relative_path();
        if (is_regular(under_home)) return under_home;
    }
    return std::nullopt;
}

Result<platform::Output, std::error_code> run_collected(std::vector<std::string> argv) {
    platform::Command command;
    command.argv = std::move(argv);
    return platform::run_output(command);
}

LauncherResult<void> start_detached(std::vector<std::string> argv) {
    platform::Command command;
    command.argv = std::move(argv);
    auto child = platform::spawn(command);
    // Only a failure to start is reported; the child is not waited for, so how it ends later does
    // not show in the result.
    if (!child.ok()) return err(LauncherError::spawn(child.error().message()));
    return Ok{};
}

std::string exit_status_text(const platform::ExitStatus& status) {
    // `code` holds a signal number or an exit code depending on `kind`, so the kind has to be
    // tested first.
    if (status.kind == platform::ExitStatus::Kind::Signaled) {
        return "signal: " + std::to_string(status.code);
    }
    return "exit status: " + std::to_string(status.code);
}

std::string lossy_text(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace tarvic::launcher

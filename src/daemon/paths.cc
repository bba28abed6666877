// The daemon's file locations from the platform's per-user directories.
#include "daemon/paths.h"

#include <unistd.h>

#include <optional>
#include <string_view>

#include "platform/dirs.h"

namespace tarvic::daemon::paths {

namespace {

namespace fs = std::filesystem;

// File names share one suffix (empty in this build), so that another build could keep its own.
constexpr std::string_view FILE_SUFFIX = "";

// Uses write and _exit directly, so neither atexit handlers nor static destructors run. The result
// of write is dropped because the process ends either way.
[[noreturn]] void no_home() {
    constexpr std::string_view message = "could not determine home directory\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(101);
}

// Turns a missing directory into the exit above, so the path functions below need no error of
// their own.
fs::path known(std::optional<fs::path> dir) {
    if (!dir) no_home();
    return std::move(*dir);
}

// The suffix goes between "daemon" and the dot, so the socket, pid, lock and log names change
// together.
std::string file_name(std::string_view extension) {
    return "daemon" + std::string(FILE_SUFFIX) + "." + std::string(extension);
}

}  // namespace

fs::path data_dir() { return known(platform::app_data_dir()); }

fs::path log_dir() { return known(platform::app_log_dir()); }

fs::path socket_path() { return data_dir() / file_name("sock"); }

fs::path pid_path() { return data_dir() / file_name("pid"); }

fs::path lock_path() { return data_dir() / file_name("lock"); }

fs::path log_path() { return log_dir() / file_name("log"); }

Result<void, sys::IoError> ensure_dirs() {
    if (std::error_code ec = platform::create_private_dirs(pid_path().parent_path())) {
        return err(sys::IoError::from_errno(ec.value()));
    }
    std::error_code ec;
    // The error_code overload reports a failure without throwing; a directory that already exists
    // leaves ec clear and counts as success.
    fs::create_directories(log_path().parent_path(), ec);
    if (ec) return err(sys::IoError::from_errno(ec.value()));
    return Ok{};
}

}  // namespace tarvic::daemon::paths

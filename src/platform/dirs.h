// Per-user directories: home, the data directory (database, daemon socket and pid) and the log
// directory, as the XDG variables place them.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "base/result.h"
#include "platform/environment.h"

namespace tarvic::platform {

// $HOME (when not empty), else the password database's entry for the effective user; nullopt when
// neither is known.
std::optional<std::filesystem::path> home_dir(const Environment& env = process_environment());

// $XDG_DATA_HOME (when absolute), else ~/.local/share.
std::optional<std::filesystem::path> data_dir(const Environment& env = process_environment());

// $XDG_STATE_HOME (when absolute), else ~/.local/state.
std::optional<std::filesystem::path> state_dir(const Environment& env = process_environment());

// The application's folder inside data_dir and state_dir.
inline constexpr const char* APP_DIR_NAME = "com.tarvic.app";
std::optional<std::filesystem::path> app_data_dir(const Environment& env = process_environment());
std::optional<std::filesystem::path> app_log_dir(const Environment& env = process_environment());

// The per-user directory for short-lived private files (a session's long command, an edit kept
// after a refused save): $XDG_RUNTIME_DIR when it is set, absolute, and a directory (not a
// symbolic link) of the effective user's that no one else may write to; else /tmp/tarvic-<euid>,
// made 0700 when missing and refused (EPERM) unless it is a real directory of this user's that no
// one else may enter.
Result<std::filesystem::path, std::error_code> private_runtime_dir(
    const Environment& env = process_environment());
// Where private_runtime_dir looks ($XDG_RUNTIME_DIR checked as above, the folder in /tmp not):
// for naming it in an error.
std::filesystem::path private_runtime_dir_path(const Environment& env = process_environment());

// Creates every missing directory of `dir`, each with mode 0700; existing ones stay as they are.
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace tarvic::platform

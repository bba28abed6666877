// Per-user directories: home, the data directory (database, daemon socket and pid) and the log
// directory, as the XDG variables place them.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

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

// Creates every missing directory of `dir`, each with mode 0700; existing ones stay as they are.
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace tarvic::platform

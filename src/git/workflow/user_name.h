// The git user name of a directory: "user.name" of the configuration git itself would read there
// (the repository's, the user's and the system's files), read in this process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvic::git::user_name {

// The configured name, the empty text when none is set; none when no configuration can be read.
std::optional<std::string> configured_user_name(const std::filesystem::path& dir);

}  // namespace tarvic::git::user_name

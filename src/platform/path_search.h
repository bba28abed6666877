// Looking up programs in the directories of PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/environment.h"

namespace tarvic::platform {

// The first `<dir>/<name>` that is an executable regular file (symbolic links followed), for each
// absolute directory of PATH in order. Empty and relative entries are skipped, so a program in
// the current directory is never picked up by accident. Nothing when PATH is unset, nothing
// matches, or `name` is empty or holds a "/".
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  const Environment& env = process_environment());

}  // namespace tarvic::platform

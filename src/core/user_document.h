// Reading user documents into User records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/error.h"
#include "core/types/project/user.h"

namespace tarvic::user {

// Reads the file and parses it; the path is not kept.
Result<User, ProjectError> parse_user_from_file(const std::filesystem::path& path,
                                                std::string_view file_name);

// A user document must have front matter ("User metadata requires frontmatter with unique_id and
// name"); its keys failing to read give "Failed to parse user metadata: {}".
Result<User, ProjectError> parse_user_from_content(std::string_view file_name, std::string content);

}  // namespace tarvic::user

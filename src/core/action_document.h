// Reading action documents into Action records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/error.h"
#include "core/types/project/action.h"

namespace tarvic::action {

// Reads the file and parses it; `path` becomes the file's path as text.
Result<Action, ProjectError> parse_action_from_file(const std::filesystem::path& path,
                                                    std::string_view file_name);

// The name is the file name less every trailing ".md"; the body is the system prompt. Fails with
// "Failed to parse frontmatter: {}" or "Failed to parse action metadata: {}".
Result<Action, ProjectError> parse_action_from_content(std::string path, std::string_view file_name,
                                                       std::string content);

}  // namespace tarvic::action

// Reading template documents into Template records.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/error.h"
#include "core/types/project/template.h"

// `template` is a keyword, hence the trailing underscore.
namespace tarvic::template_ {

// Reads the file and parses it; `path` becomes the file's path as text.
Result<Template, ProjectError> parse_template_from_file(const std::filesystem::path& path,
                                                        std::string_view file_name);

// Parses a document read from elsewhere; its `path` is empty. The name is the file name less one
// ".md". Fails with "Failed to parse frontmatter: {}" or "Failed to parse template metadata: {}".
Result<Template, ProjectError> parse_template_from_content(std::string_view file_name,
                                                           std::string content);

}  // namespace tarvic::template_

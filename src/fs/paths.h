// The name check that guards every path the project store forms from a caller's name or id, and
// the record paths below a project directory, and the message that names one that was not
// written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::fs {

// None when the name may become one path component; otherwise the refusal: "Name cannot be
// empty." or "Name '{}' contains unsafe path characters. Must not contain '/', '\', or '..'."
// (also for a NUL byte, which would cut the path short). Dots, spaces, wildcard and other control
// characters pass: paths are used literally, never as patterns.
std::optional<std::string> sanitize_path_component(std::string_view name);

// "{project_dir}/{folder}/{name}.md" once the name passes the check, else the refusal.
Result<std::filesystem::path, std::string> record_path(const std::filesystem::path& project_dir,
                                                       std::string_view folder,
                                                       std::string_view name);

// "{project_dir}/artifacts/{type}/{id}.md" once both pass the check (type first).
Result<std::filesystem::path, std::string> artifact_path(const std::filesystem::path& project_dir,
                                                         std::string_view type,
                                                         std::string_view id);

// "Cannot write {path}: {reason}": why a record file was not written, naming it.
std::string write_failure(std::string_view path, std::string_view reason);

}  // namespace tarvic::fs

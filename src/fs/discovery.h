// Finding an artifact's file by its id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "fs/error.h"
#include "fs/project_dir.h"

namespace tarvic::fs::discovery {

// The file "<id>.md" in the first type directory below "artifacts" (ascending byte order of the
// directory names) where it is a regular file; symbolic links (to the file or to the type
// directory) count as absent. The id is matched byte for byte, never as a pattern; an id the name
// check refuses names no artifact. Relative to the project directory
// ("artifacts/task/T-1.md"), or as a path that fails with ArtifactNotFound.
std::optional<std::string> find_artifact_file(const ProjectDir& root, std::string_view artifact_id);
Result<std::filesystem::path, FsError> resolve_artifact_path(
    const std::filesystem::path& project_dir, std::string_view artifact_id);

}  // namespace tarvic::fs::discovery

// Finding an artifact's file by its id.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "fs/error.h"

namespace tarvic::fs::discovery {

// The file "<id>.md" in the first type directory below "artifacts" (ascending byte order of the
// directory names) where it is a readable file. The id is matched byte for byte, never as a
// pattern; an id the name check refuses names no artifact. Fails with ArtifactNotFound.
Result<std::filesystem::path, FsError> resolve_artifact_path(
    const std::filesystem::path& project_dir, std::string_view artifact_id);

}  // namespace tarvic::fs::discovery

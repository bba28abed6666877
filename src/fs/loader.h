// Turning a project directory into records: the artifact listings and loader, and the template,
// user and settings loaders that fill the file-system store.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/types/artifact.h"
#include "fs/error.h"

namespace tarvic::fs::loader {

// Parses one artifact file. Its file name is the path's last component when that is UTF-8, else
// "unknown.md"; `path` stays empty.
Result<Artifact, FsError> load_artifact(const std::filesystem::path& path);

// Every ".md" file directly in "artifacts" or at any depth below it: each directory's entries in
// ascending byte order, a directory's files before the entries that sort after it. Directories
// that cannot be read are left out; a missing "artifacts" gives an empty list.
Result<std::vector<std::filesystem::path>, FsError> list_artifact_paths(
    const std::filesystem::path& project_dir);

// The ".md" files directly in "artifacts/<type>", in ascending byte order. A type the name check
// refuses has no directory, so its list is empty.
Result<std::vector<std::filesystem::path>, FsError> list_artifact_paths_by_type(
    const std::filesystem::path& project_dir, std::string_view artifact_type);

}  // namespace tarvic::fs::loader

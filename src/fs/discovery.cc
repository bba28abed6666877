// Finding an artifact's file by its id.
#include "fs/discovery.h"

#include <string>

#include "fs/file_io.h"
#include "fs/paths.h"

namespace tarvic::fs::discovery {

Result<std::filesystem::path, FsError> resolve_artifact_path(
    const std::filesystem::path& project_dir, std::string_view artifact_id) {
    auto not_found = [&] { return err(FsError::artifact_not_found(std::string(artifact_id))); };
    if (sanitize_path_component(artifact_id)) return not_found();
    std::filesystem::path artifacts = project_dir / "artifacts";
    auto types = file_io::read_directory(artifacts);
    if (!types.ok()) return not_found();
    std::string file_name = std::string(artifact_id) + ".md";
    for (const file_io::DirEntry& type : *types) {
        if (type.type == file_io::DirEntry::Type::File) continue;
        std::filesystem::path candidate = artifacts / type.name / file_name;
        if (file_io::path_is_regular_file(candidate)) return candidate;
    }
    return not_found();
}

}  // namespace tarvic::fs::discovery

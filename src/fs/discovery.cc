// Finding an artifact's file by its id.
#include "fs/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "fs/file_io.h"
#include "fs/paths.h"

namespace tarvic::fs::discovery {

std::optional<std::string> find_artifact_file(const ProjectDir& root,
                                              std::string_view artifact_id) {
    using file_io::EntryType;
    if (sanitize_path_component(artifact_id)) return std::nullopt;
    auto artifacts = root.open_directory("artifacts");
    if (!artifacts.ok()) return std::nullopt;
    auto types = file_io::read_directory(artifacts->get());
    if (!types.ok()) return std::nullopt;
    const std::string file_name = std::string("/").append(artifact_id).append(".md");
    for (const file_io::DirEntry& type : *types) {
        EntryType kind = type.type;
        if (kind == EntryType::Unknown) {
            kind = file_io::entry_type(artifacts->get(), type.name).value_or(EntryType::Other);
        }
        if (kind != EntryType::Directory) continue;
        // Only a look: whoever opens the file later does so without following any link, so a
        // type directory turned into a link meanwhile is still never gone through.
        const std::string candidate = type.name + file_name;
        struct stat info;
        if (::fstatat(artifacts->get(), candidate.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            return "artifacts/" + candidate;
        }
    }
    return std::nullopt;
}

Result<std::filesystem::path, FsError> resolve_artifact_path(
    const std::filesystem::path& project_dir, std::string_view artifact_id) {
    const ProjectDir root = ProjectDir::open(project_dir);
    std::optional<std::string> found = find_artifact_file(root, artifact_id);
    if (!found) return err(FsError::artifact_not_found(std::string(artifact_id)));
    return root.path() / *found;
}

}  // namespace tarvic::fs::discovery

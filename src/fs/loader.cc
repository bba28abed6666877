// Artifact listings and the artifact loader.
#include "fs/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "core/artifact.h"
#include "fs/file_io.h"
#include "fs/paths.h"

namespace tarvic::fs::loader {
namespace {

namespace stdfs = std::filesystem;

bool is_markdown_name(std::string_view name) { return name.ends_with(".md"); }

struct DirId {
    dev_t device;
    ino_t inode;
    friend bool operator==(const DirId&, const DirId&) = default;
};

// Depth first, entries in byte order. `open` holds the directories being walked, so that a
// symbolic link back up the tree is not followed round and round.
void walk_markdown(const stdfs::path& dir, std::vector<DirId>& open,
                   std::vector<stdfs::path>& out) {
    auto names = file_io::read_directory(dir);
    if (!names.ok()) return;
    for (const std::string& name : *names) {
        stdfs::path entry = dir / name;
        struct stat info;
        if (::stat(entry.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            DirId id{info.st_dev, info.st_ino};
            if (std::find(open.begin(), open.end(), id) != open.end()) continue;
            open.push_back(id);
            walk_markdown(entry, open, out);
            open.pop_back();
        } else if (is_markdown_name(name)) {
            out.push_back(std::move(entry));
        }
    }
}

}  // namespace

Result<Artifact, FsError> load_artifact(const stdfs::path& path) {
    std::string file_name = path.filename().string();
    if (!unicode::is_valid_utf8(file_name)) file_name = "unknown.md";
    auto artifact = artifact::parse_artifact_from_file(path, std::move(file_name));
    if (!artifact.ok()) return err(FsError::from(artifact.error()));
    return std::move(artifact).value();
}

Result<std::vector<stdfs::path>, FsError> list_artifact_paths(const stdfs::path& project_dir) {
    std::vector<stdfs::path> out;
    stdfs::path artifacts = project_dir / "artifacts";
    struct stat info;
    if (::stat(artifacts.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return out;
    std::vector<DirId> open = {{info.st_dev, info.st_ino}};
    walk_markdown(artifacts, open, out);
    return out;
}

Result<std::vector<stdfs::path>, FsError> list_artifact_paths_by_type(
    const stdfs::path& project_dir, std::string_view artifact_type) {
    std::vector<stdfs::path> out;
    if (sanitize_path_component(artifact_type)) return out;
    stdfs::path dir = project_dir / "artifacts" / artifact_type;
    auto names = file_io::read_directory(dir);
    if (!names.ok()) return out;
    for (const std::string& name : *names) {
        stdfs::path entry = dir / name;
        if (is_markdown_name(name) && !file_io::is_directory(entry))
            out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace tarvic::fs::loader

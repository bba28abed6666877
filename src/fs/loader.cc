// Artifact listings and the artifact loader.
#include "fs/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "core/artifact.h"
#include "core/record_file.h"
#include "core/template.h"
#include "core/user.h"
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

// Whether the entry is a directory, and its identity when it is one. Only symbolic links and
// entries the directory does not describe need a look at the file itself.
bool directory_id(const stdfs::path& dir, dev_t dir_device, const file_io::DirEntry& entry,
                  DirId& id) {
    using Type = file_io::DirEntry::Type;
    if (entry.type == Type::Directory) {
        id = {dir_device, static_cast<ino_t>(entry.inode)};
        return true;
    }
    if (entry.type != Type::Unknown) return false;
    struct stat info;
    if (::stat((dir / entry.name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    id = {info.st_dev, info.st_ino};
    return true;
}

// Depth first, entries in byte order. `open` holds the directories being walked, so that a
// symbolic link back up the tree is not followed round and round.
void walk_markdown(const stdfs::path& dir, std::vector<DirId>& open,
                   std::vector<stdfs::path>& out) {
    auto entries = file_io::read_directory(dir);
    if (!entries.ok()) return;
    for (const file_io::DirEntry& entry : *entries) {
        DirId id;
        if (directory_id(dir, open.back().device, entry, id)) {
            if (std::find(open.begin(), open.end(), id) != open.end()) continue;
            open.push_back(id);
            walk_markdown(dir / entry.name, open, out);
            open.pop_back();
        } else if (is_markdown_name(entry.name)) {
            out.push_back(dir / entry.name);
        }
    }
}

// The ".md" entries of a directory that are not directories, in byte order of their names.
std::vector<DocumentFile> markdown_files(const stdfs::path& dir) {
    using Type = file_io::DirEntry::Type;
    std::vector<DocumentFile> out;
    auto entries = file_io::read_directory(dir);
    if (!entries.ok()) return out;
    for (file_io::DirEntry& entry : *entries) {
        if (!is_markdown_name(entry.name) || entry.type == Type::Directory) continue;
        stdfs::path path = dir / entry.name;
        if (entry.type == Type::Unknown && file_io::path_is_directory(path)) continue;
        out.push_back({std::move(path), std::move(entry.name)});
    }
    return out;
}

void warn_project_config_once(const std::string& message) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true)) return;
    std::string line = "Warning: Failed to parse project.yaml: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::vector<DocumentFile> list_documents(const stdfs::path& dir) {
    std::vector<DocumentFile> out = markdown_files(dir);
    std::erase_if(out,
                  [](const DocumentFile& file) { return !unicode::is_valid_utf8(file.file_name); });
    return out;
}

Result<TemplateMap, FsError> load_templates(const stdfs::path& project_dir) {
    TemplateMap templates;
    auto parsed = parse_documents(project_dir / "templates", template_::parse_template_from_file);
    for (Template& found : parsed) {
        std::string name = found.name;
        templates.insert_or_assign(std::move(name), std::move(found));
    }
    return templates;
}

Result<UserMap, FsError> load_users(const stdfs::path& project_dir) {
    UserMap users;
    for (User& found : parse_documents(project_dir / "users", user::parse_user_from_file)) {
        std::string unique_id = found.metadata.unique_id;
        users.insert_or_assign(std::move(unique_id), std::move(found));
    }
    return users;
}

std::optional<config::ProjectConfig> load_project_config(const stdfs::path& project_dir) {
    auto text = record_file::read(project_dir / "project.yaml");
    if (!text.ok()) return std::nullopt;
    auto parsed = config::parse_project_config(*text);
    if (!parsed.ok()) {
        warn_project_config_once(parsed.error().text());
        return std::nullopt;
    }
    return std::move(parsed).value();
}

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
    for (DocumentFile& file : markdown_files(project_dir / "artifacts" / artifact_type)) {
        out.push_back(std::move(file.path));
    }
    return out;
}

}  // namespace tarvic::fs::loader

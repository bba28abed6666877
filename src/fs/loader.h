// Turning a project directory into records: the artifact listings and loader, and the template,
// user and settings loaders that fill the file-system store.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/types/artifact.h"
#include "core/types/project/config.h"
#include "core/types/project/template.h"
#include "core/types/project/user.h"
#include "fs/error.h"

namespace tarvic::fs::loader {

using TemplateMap = std::map<std::string, Template, std::less<>>;
using UserMap = std::map<std::string, User, std::less<>>;

// A record document found in a directory: its path and its file name.
struct DocumentFile {
    std::filesystem::path path;
    std::string file_name;
};

// The ".md" entries of the directory that are not directories and whose names are UTF-8, in
// ascending byte order of their names; empty when it is not a readable directory.
std::vector<DocumentFile> list_documents(const std::filesystem::path& dir);

// Every document of list_documents parsed with `parse(path, file_name)`, in that order; the ones
// that do not read or parse are left out.
template <class Parse>
auto parse_documents(const std::filesystem::path& dir, Parse parse) {
    using Parsed = std::invoke_result_t<Parse, const std::filesystem::path&, const std::string&>;
    std::vector<typename Parsed::value_type> records;
    for (const DocumentFile& file : list_documents(dir)) {
        Parsed parsed = parse(file.path, file.file_name);
        if (parsed.ok()) records.push_back(std::move(parsed).value());
    }
    return records;
}

// The templates in "templates", keyed by name (the file name less ".md"). A missing directory
// gives an empty map; files that do not read or parse are left out. The directory path is used
// literally, so this never fails.
Result<TemplateMap, FsError> load_templates(const std::filesystem::path& project_dir);

// The users in "users", keyed by `uniqueId`; of two files with the same one, the file whose name
// sorts later wins. Otherwise as load_templates.
Result<UserMap, FsError> load_users(const std::filesystem::path& project_dir);

// The settings in "project.yaml"; none when the file is missing, unreadable or does not parse.
// Text that does not parse also prints "Warning: Failed to parse project.yaml: {}" (the reader's
// message) on standard error, once per process.
std::optional<config::ProjectConfig> load_project_config(const std::filesystem::path& project_dir);

// Parses one artifact file. Its file name is the path's last component when that is UTF-8, else
// "unknown.md"; `path` stays empty.
Result<Artifact, FsError> load_artifact(const std::filesystem::path& path);

// Every ".md" file directly in "artifacts" or at any depth below it, depth first: each
// directory's entries in ascending byte order, with a subdirectory's files where its name sorts.
// Directories that cannot be read are left out; a missing "artifacts" gives an empty list.
Result<std::vector<std::filesystem::path>, FsError> list_artifact_paths(
    const std::filesystem::path& project_dir);

// The ".md" files directly in "artifacts/<type>", in ascending byte order. A type the name check
// refuses has no directory, so its list is empty.
Result<std::vector<std::filesystem::path>, FsError> list_artifact_paths_by_type(
    const std::filesystem::path& project_dir, std::string_view artifact_type);

}  // namespace tarvic::fs::loader

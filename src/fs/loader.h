// Turning a project directory into records: the artifact listings and loader, and the template,
// user and settings loaders that fill the file-system store. Below the project directory nothing
// follows a symbolic link, and only regular files are read as documents: a linked file or
// directory, a FIFO, socket or device is left out as an unreadable file would be. Each function
// comes in two forms: on a ProjectDir the store opened once, and on the project directory's path,
// which it opens for the call.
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
#include "fs/project_dir.h"

namespace tarvic::fs::loader {

using TemplateMap = std::map<std::string, Template, std::less<>>;
using UserMap = std::map<std::string, User, std::less<>>;

// A record document read from a folder of the project directory.
struct Document {
    // The project directory's path joined with the folder and the file name, for display.
    std::filesystem::path path;
    std::string file_name;
    std::string text;
};

// Calls `visit` with every ".md" entry of the folder (a relative path) that is a regular file with
// a UTF-8 name, read whole, in ascending byte order of the names. Files that cannot be read are
// left out; a folder that is not a directory gives none.
void for_each_document(const ProjectDir& root, std::string_view folder,
                       const std::function<void(Document&&)>& visit);

// The document "{folder}/{file_name}"; none when it is not a regular file that reads.
std::optional<Document> read_document(const ProjectDir& root, std::string_view folder,
                                      std::string_view file_name);

// Every document of for_each_document parsed with `parse(Document&&)`, in that order; the ones
// that do not parse are left out.
template <class Parse>
auto parse_documents(const ProjectDir& root, std::string_view folder, Parse parse) {
    using Parsed = std::invoke_result_t<Parse, Document&&>;
    std::vector<typename Parsed::value_type> records;
    for_each_document(root, folder, [&](Document&& document) {
        Parsed parsed = parse(std::move(document));
        if (parsed.ok()) records.push_back(std::move(parsed).value());
    });
    return records;
}

// The templates in "templates", keyed by name (the file name less ".md"). A missing directory
// gives an empty map; files that do not read or parse are left out. The directory path is used
// literally, so this never fails.
Result<TemplateMap, FsError> load_templates(const ProjectDir& root);
Result<TemplateMap, FsError> load_templates(const std::filesystem::path& project_dir);

// The users in "users", keyed by `uniqueId`; of two files with the same one, the file whose name
// sorts later wins. Otherwise as load_templates.
Result<UserMap, FsError> load_users(const ProjectDir& root);
Result<UserMap, FsError> load_users(const std::filesystem::path& project_dir);

// The settings in "project.yaml"; none when there is no such file. One that is there but cannot be
// read (a symbolic link, which is never followed, a directory, a FIFO, a file without read
// permission) is an error, "Cannot read {path}: {reason}", never taken for absent settings. Text
// that does not parse, or is not UTF-8, gives none and prints "Warning: Failed to parse
// project.yaml: {}" (the reader's message) on standard error, once per process.
Result<std::optional<config::ProjectConfig>, std::string> load_project_config(
    const ProjectDir& root);
Result<std::optional<config::ProjectConfig>, std::string> load_project_config(
    const std::filesystem::path& project_dir);

// Parses one artifact file, given relative to the project directory or by its path (where only
// the last name is opened without following a link). Its file name is the last component when
// that is UTF-8, else "unknown.md"; `path` stays empty. A missing file is an I/O error; one that
// cannot be read is "Failed to read {path}: {}" of the parse kind.
Result<Artifact, FsError> load_artifact(const ProjectDir& root, std::string_view relative);
Result<Artifact, FsError> load_artifact(const std::filesystem::path& path);

// Every ".md" file directly in "artifacts" or at any depth below it, depth first: each
// directory's entries in ascending byte order, with a subdirectory's files where its name sorts.
// Directories that cannot be read are left out; a missing "artifacts" gives an empty list.
// Relative to the project directory ("artifacts/task/T-1.md"), or as paths.
std::vector<std::string> list_artifact_files(const ProjectDir& root);
Result<std::vector<std::filesystem::path>, FsError> list_artifact_paths(
    const std::filesystem::path& project_dir);

// The ".md" files directly in "artifacts/<type>", in ascending byte order. A type the name check
// refuses has no directory, so its list is empty.
std::vector<std::string> list_artifact_files_by_type(const ProjectDir& root,
                                                     std::string_view artifact_type);
Result<std::vector<std::filesystem::path>, FsError> list_artifact_paths_by_type(
    const std::filesystem::path& project_dir, std::string_view artifact_type);

}  // namespace tarvic::fs::loader

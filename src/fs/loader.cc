// Artifact listings, the artifact loader, and the template, user and settings loaders.
#include "fs/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "core/artifact_document.h"
#include "core/record_file.h"
#include "core/template_document.h"
#include "core/user_document.h"
#include "fs/file_io.h"
#include "fs/paths.h"

namespace tarvic::fs::loader {
namespace {

namespace stdfs = std::filesystem;
using file_io::EntryType;

// Finds and reads a project's Markdown records and its settings below a ProjectDir and hands the
// text to the parsers. Listings give paths relative to the root, `read_below` opens and reads one
// of them, and the result becomes a document, an artifact or a map entry. Listings and document
// visits pass over what they cannot open or read, whereas loading a single artifact reports the
// failure. Overloads that take a filesystem path open a ProjectDir and forward to the same code.
bool is_markdown_name(std::string_view name) { return name.ends_with(".md"); }

std::string joined(std::string_view folder, std::string_view name) {
    std::string path(folder);
    path += '/';
    path += name;
    return path;
}

// The entry's type, looked up when the directory did not tell it.
EntryType type_of(int dir, const file_io::DirEntry& entry) {
    if (entry.type != EntryType::Unknown) return entry.type;
    // A failed lookup, such as for an entry deleted since the listing, becomes Other, which the
    // callers here skip.
    return file_io::entry_type(dir, entry.name).value_or(EntryType::Other);
}

// Inode numbers are unique only within one file system, so the device has to be compared too.
struct DirId {
    dev_t device;
    ino_t inode;
    friend bool operator==(const DirId&, const DirId&) = default;
};

// Depth first, entries in byte order. `open` holds the directories being walked, so that a
// directory mounted inside itself is not walked round and round.
void walk_markdown(const ProjectDir& root, const std::string& relative, std::vector<DirId>& open,
                   std::vector<std::string>& out) {
    auto dir = root.open_directory(relative);
    struct stat info;
    // A directory that cannot be opened drops out of the listing with its subtree, without an
    // error.
    if (!dir.ok() || ::fstat(dir->get(), &info) != 0) return;
    const DirId id{info.st_dev, info.st_ino};
    // Only the directories on the current path are compared, so one reachable at two separate
    // places is listed at both.
    if (std::find(open.begin(), open.end(), id) != open.end()) return;
    auto entries = file_io::read_directory(dir->get());
    if (!entries.ok()) return;
    // Pushed after the last early return, so every push is matched by the pop at the end.
    open.push_back(id);
    for (const file_io::DirEntry& entry : *entries) {
        const EntryType type = type_of(dir->get(), entry);
        // Tested before the name, so a directory called "x.md" is walked and not listed. Links
        // match neither branch and are not followed.
        if (type == EntryType::Directory) {
            walk_markdown(root, joined(relative, entry.name), open, out);
        } else if (type == EntryType::File && is_markdown_name(entry.name)) {
            out.push_back(joined(relative, entry.name));
        }
    }
    open.pop_back();
}

// The ".md" entries of a folder that are regular files, relative, in byte order of their names.
std::vector<std::string> markdown_files(const ProjectDir& root, std::string_view folder,
                                        bool utf8_names_only) {
    std::vector<std::string> out;
    auto dir = root.open_directory(folder);
    // A folder that does not exist gives the same empty list as one without Markdown files.
    if (!dir.ok()) return out;
    auto entries = file_io::read_directory(dir->get());
    if (!entries.ok()) return out;
    for (const file_io::DirEntry& entry : *entries) {
        // The name is tested first, which spares other entries the extra type lookup.
        if (!is_markdown_name(entry.name) || type_of(dir->get(), entry) != EntryType::File) {
            continue;
        }
        if (utf8_names_only && !unicode::is_valid_utf8(entry.name)) continue;
        out.push_back(joined(folder, entry.name));
    }
    return out;
}

// The file's text with its metadata; none when it is not a regular file that reads as UTF-8.
Result<record_file::FileText, ProjectError> read_below(const ProjectDir& root,
                                                       std::string_view relative) {
    // The path is put together only to name a file that could not be read.
    const auto failed = [&](const std::string& reason) {
        // Building the path here, inside the lambda, keeps that cost off the successful reads.
        const stdfs::path shown = root.path() / relative;
        return ProjectError::parse("Failed to read " + shown.string() + ": " + reason);
    };
    auto fd = root.open_file(relative);
    if (!fd.ok()) {
        // A file that is not there at all is an IO error rather than an unreadable one.
        if (fd.error() == std::errc::no_such_file_or_directory) {
            return err(ProjectError::io(fd.error().message()));
        }
        return err(failed(fd.error().message()));
    }
    auto file = record_file::read_open_file(fd->get());
    if (!file.ok()) return err(failed(file.error()));
    return std::move(file).value();
}

std::string artifact_file_name(std::string_view last_name) {
    // A name that is not UTF-8 does not make the artifact unreadable; it is parsed under a
    // substitute name.
    if (!unicode::is_valid_utf8(last_name)) return "unknown.md";
    return std::string(last_name);
}

Result<Artifact, FsError> parse_artifact(Result<record_file::FileText, ProjectError> file,
                                         std::string file_name) {
    // Takes the read result as it is, so both `load_artifact` overloads pass read failures on in
    // the same way.
    if (!file.ok()) return err(FsError::from(file.error()));
    auto artifact =
        artifact::parse_artifact_from_file_text(std::move(file_name), std::move(file).value());
    if (!artifact.ok()) return err(FsError::from(artifact.error()));
    return std::move(artifact).value();
}

std::vector<stdfs::path> as_paths(const ProjectDir& root, std::vector<std::string> relative) {
    std::vector<stdfs::path> out;
    out.reserve(relative.size());
    for (std::string& file : relative) out.push_back(root.path() / std::move(file));
    return out;
}

void warn_project_config_once(const std::string& message) {
    static std::atomic<bool> warned{false};
    // The first caller gets false and prints; later ones return, even with another message or
    // project. The atomic exchange lets only one of several threads through.
    if (warned.exchange(true)) return;
    std::string line = "Warning: Failed to parse project.yaml: " + message + "\n";
    // The whole line goes out in one call, so output from other threads cannot land in the middle
    // of it.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void for_each_document(const ProjectDir& root, std::string_view folder,
                       const std::function<void(Document&&)>& visit) {
    for (const std::string& relative : markdown_files(root, folder, true)) {
        auto text = read_below(root, relative);
        if (!text.ok()) continue;
        // Drops the folder and its slash: with "users" (5 characters), "users/ann.md" is cut at 6
        // and leaves "ann.md".
        std::string file_name = relative.substr(folder.size() + 1);
        visit({root.path() / relative, std::move(file_name), std::move(text->text)});
    }
}

std::optional<Document> read_document(const ProjectDir& root, std::string_view folder,
                                      std::string_view file_name) {
    const std::string relative = joined(folder, file_name);
    auto text = read_below(root, relative);
    // A missing file and an unreadable one look the same to the caller; the reason is dropped.
    if (!text.ok()) return std::nullopt;
    return Document{root.path() / relative, std::string(file_name), std::move(text->text)};
}

Result<TemplateMap, FsError> load_templates(const ProjectDir& root) {
    TemplateMap templates;
    auto parsed = parse_documents(root, "templates", [](Document&& document) {
        auto found =
            template_::parse_template_from_content(document.file_name, std::move(document.text));
        // Only the text was moved into the parser, so the document's path is still intact here.
        if (found.ok()) found->path = record_file::path_text(document.path);
        return found;
    });
    for (Template& found : parsed) {
        // The key is copied out first because the template that owns it is moved in the same call.
        // When two templates share a name, the later one in `parsed` replaces the earlier.
        std::string name = found.name;
        templates.insert_or_assign(std::move(name), std::move(found));
    }
    return templates;
}

Result<TemplateMap, FsError> load_templates(const stdfs::path& project_dir) {
    return load_templates(ProjectDir::open(project_dir));
}

Result<UserMap, FsError> load_users(const ProjectDir& root) {
    UserMap users;
    auto parsed = parse_documents(root, "users", [](Document&& document) {
        return user::parse_user_from_content(document.file_name, std::move(document.text));
    });
    for (User& found : parsed) {
        std::string unique_id = found.metadata.unique_id;
        // Keyed by the id in the metadata and not by file name, so of two files with the same id
        // the later one in `parsed` is kept.
        users.insert_or_assign(std::move(unique_id), std::move(found));
    }
    return users;
}

Result<UserMap, FsError> load_users(const stdfs::path& project_dir) {
    return load_users(ProjectDir::open(project_dir));
}

Result<std::optional<config::ProjectConfig>, std::string> load_project_config(
    const ProjectDir& root) {
    constexpr std::string_view FILE_NAME = "project.yaml";
    const auto unreadable = [&](const std::string& reason) {
        return err("Cannot read " + record_file::path_text(root.path() / FILE_NAME) + ": " +
                   reason);
    };
    auto fd = root.open_file(FILE_NAME);
    if (!fd.ok()) {
        // Having no settings file is a normal state: success with an empty value, and no warning.
        if (fd.error() == std::errc::no_such_file_or_directory) {
            return std::optional<config::ProjectConfig>();
        }
        return unreadable(root.failure_reason(FILE_NAME, fd.error()));
    }
    auto text = record_file::read_open_file(fd->get());
    if (!text.ok()) {
        // Text that is not UTF-8 is treated like settings that do not parse: one warning, then as
        // if there were none. Other read failures are returned as errors.
        if (text.error() != record_file::NOT_UTF8) return unreadable(text.error());
        warn_project_config_once(text.error());
        return std::optional<config::ProjectConfig>();
    }
    auto parsed = config::parse_project_config(text->text);
    if (!parsed.ok()) {
        warn_project_config_once(parsed.error().text());
        return std::optional<config::ProjectConfig>();
    }
    return std::optional<config::ProjectConfig>(std::move(parsed).value());
}

Result<std::optional<config::ProjectConfig>, std::string> load_project_config(
    const stdfs::path& project_dir) {
    return load_project_config(ProjectDir::open(project_dir));
}

Result<Artifact, FsError> load_artifact(const ProjectDir& root, std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    // "artifacts/task/a.md" gives "a.md"; a path without a slash is its own last part.
    const std::string_view last =
        slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    return parse_artifact(read_below(root, relative), artifact_file_name(last));
}

Result<Artifact, FsError> load_artifact(const stdfs::path& path) {
    // A bare "a.md" has an empty parent path, which stands for the current directory.
    ProjectDir parent = ProjectDir::open(path.parent_path().empty() ? "." : path.parent_path());
    return parse_artifact(read_below(parent, path.filename().native()),
                          artifact_file_name(path.filename().native()));
}

std::vector<std::string> list_artifact_files(const ProjectDir& root) {
    std::vector<std::string> out;
    // Starts empty; the walk fills it with the directories it is inside and empties it again.
    std::vector<DirId> open;
    walk_markdown(root, "artifacts", open, out);
    return out;
}

Result<std::vector<stdfs::path>, FsError> list_artifact_paths(const stdfs::path& project_dir) {
    const ProjectDir root = ProjectDir::open(project_dir);
    return as_paths(root, list_artifact_files(root));
}

std::vector<std::string> list_artifact_files_by_type(const ProjectDir& root,
                                                     std::string_view artifact_type) {
    // The type becomes part of a path, so one that the check objects to gives an empty list before
    // any directory is opened.
    if (sanitize_path_component(artifact_type)) return {};
    // Lists one level only, unlike the walk. Passing false keeps names that are not UTF-8, which
    // `for_each_document` leaves out.
    return markdown_files(root, joined("artifacts", artifact_type), false);
}

Result<std::vector<stdfs::path>, FsError> list_artifact_paths_by_type(
    const stdfs::path& project_dir, std::string_view artifact_type) {
    const ProjectDir root = ProjectDir::open(project_dir);
    return as_paths(root, list_artifact_files_by_type(root, artifact_type));
}

}  // namespace tarvic::fs::loader

// FsProjectProvider: building the store, templates, users, artifacts and the alias.
#include "fs/provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/query.h"
#include "core/record_file.h"
#include "fs/discovery.h"
#include "fs/file_io.h"
#include "fs/in_order.h"
#include "fs/paths.h"
#include "platform/error.h"

namespace tarvic::fs {
namespace {

namespace stdfs = std::filesystem;

// `relative` below `root`, as `root / relative` names it, without splitting either into parts.
std::string joined_path(const stdfs::path& root, std::string_view relative) {
    std::string out = root.native();
    if (!out.empty() && out.back() != '/') out += '/';
    out += relative;
    return out;
}

// The path's last named component when it is UTF-8: none for the root, "." and a path ending in
// "..". Trailing separators and "." components do not count.
std::optional<std::string> last_component(const stdfs::path& path) {
    std::optional<std::string> last;
    for (const stdfs::path& part : path.relative_path()) {
        const std::string& text = part.native();
        if (text.empty() || text == ".") continue;
        last = text;
    }
    if (!last || *last == ".." || !unicode::is_valid_utf8(*last)) return std::nullopt;
    return last;
}

std::string name_of_code_root(const stdfs::path& code_root) {
    return last_component(code_root).value_or("project");
}

Result<config::Project, FsError> build_project(const stdfs::path& code_root,
                                               const ProjectDir& root) {
    config::Project project;
    project.config = TRY_MAP(loader::load_project_config(root), FsError::io);
    if (project.config && project.config->id) project.id = *project.config->id;
    if (project.config && project.config->name) {
        project.name = *project.config->name;
    } else {
        project.name = name_of_code_root(code_root);
    }
    project.path = record_file::path_text(root.path());
    config::LinkedRepository primary;
    primary.local_path = record_file::path_text(code_root);
    project.primary_repository = std::move(primary);
    struct stat info;
    project.is_git_repo = ::lstat((code_root / ".git").c_str(), &info) == 0;
    return project;
}

// Artifacts a loading thread takes on at a time: enough to make handing them over cheap, few
// enough that only a small part of a large project is in memory at once.
constexpr std::size_t LOADING_CHUNK = 32;

// Threads that load artifact files for a search while the caller takes the artifacts in order:
// none for a few files, else one fewer than the processors, at most three (beyond that the
// caller's own work is what takes the time).
std::size_t loading_threads(std::size_t files) {
    if (files < 64) return 0;
    const std::size_t processors = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(processors, 2, 4) - 1;
}

template <class Map>
auto pointers(const Map& map) {
    std::vector<const typename Map::mapped_type*> out;
    out.reserve(map.size());
    for (const auto& [_, value] : map) out.push_back(&value);
    return out;
}

template <class Map>
auto find_in(const Map& map, std::string_view key) -> const typename Map::mapped_type* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

Result<FsProjectProvider, FsError> FsProjectProvider::load(const stdfs::path& code_root,
                                                           const stdfs::path& project_dir) {
    FsProjectProvider store(ProjectDir::open(project_dir));
    store.m_project = TRY(build_project(code_root, store.m_root));
    store.m_code_root = code_root;
    return store;
}

stdfs::path FsProjectProvider::action_path(const stdfs::path& project_dir, std::string_view name) {
    return project_dir / "actions" / (std::string(name) + ".md");
}

stdfs::path FsProjectProvider::pipeline_path(const stdfs::path& project_dir,
                                             std::string_view pipeline_id) {
    return project_dir / "pipelines" / (std::string(pipeline_id) + ".md");
}

const config::Project& FsProjectProvider::get_project() const { return m_project; }

const FsProjectProvider::Records& FsProjectProvider::records() const {
    std::call_once(m_records->read, [this] {
        // Neither read fails: what does not read or parse is left out.
        if (auto templates = loader::load_templates(m_root); templates.ok()) {
            m_records->templates = std::move(templates).value();
        }
        if (auto users = loader::load_users(m_root); users.ok()) {
            m_records->users = std::move(users).value();
        }
    });
    return *m_records;
}

const Template* FsProjectProvider::get_template(std::string_view name) const {
    return find_in(records().templates, name);
}

const User* FsProjectProvider::get_user(std::string_view unique_id) const {
    return find_in(records().users, unique_id);
}

std::vector<const User*> FsProjectProvider::list_users() const { return pointers(records().users); }

std::vector<const Template*> FsProjectProvider::list_templates() const {
    return pointers(records().templates);
}

std::optional<Artifact> FsProjectProvider::load_artifact(std::string_view artifact_id) const {
    std::optional<std::string> file = discovery::find_artifact_file(m_root, artifact_id);
    if (!file) return std::nullopt;
    auto artifact = loader::load_artifact(m_root, *file);
    if (!artifact.ok()) return std::nullopt;
    return std::move(artifact).value();
}

void FsProjectProvider::scan_artifacts(const ArtifactQuery& query,
                                       const std::function<void(Artifact&&)>& visit) const {
    scan_prepared_artifacts(query, nullptr, visit);
}

void FsProjectProvider::scan_prepared_artifacts(
    const ArtifactQuery& query, const std::function<void(Artifact&)>& prepare,
    const std::function<void(Artifact&&)>& visit) const {
    const std::vector<std::string> files =
        query.artifact_type ? loader::list_artifact_files_by_type(m_root, *query.artifact_type)
                            : loader::list_artifact_files(m_root);
    const auto load = [&](std::size_t i) -> std::optional<Artifact> {
        auto artifact = loader::load_artifact(m_root, files[i]);
        if (!artifact.ok()) return std::nullopt;
        artifact->path = utf8::lossy(joined_path(m_root.path(), files[i]));
        if (!query::matches_query(*artifact, query)) return std::nullopt;
        if (prepare) prepare(*artifact);
        return std::move(artifact).value();
    };
    const auto hand_over = [&](std::optional<Artifact>&& artifact) {
        if (artifact) visit(std::move(*artifact));
    };
    // Reading and parsing the files is nearly all of the work, and each file is a job of its own.
    for_each_in_order(files.size(), loading_threads(files.size()), LOADING_CHUNK, load, hand_over);
}

StoreResult FsProjectProvider::create_artifact_raw(std::string_view artifact_type,
                                                   std::string_view artifact_id,
                                                   std::string_view content) const {
    const stdfs::path path = TRY(artifact_path(m_root.path(), artifact_type, artifact_id));
    const std::string folder = "artifacts/" + std::string(artifact_type);
    const std::string relative = folder + "/" + path.filename().native();
    auto directory = m_root.make_directories(folder);
    if (!directory.ok()) return err(m_root.write_failure(relative, directory.error()));
    auto created =
        file_io::create_file_exclusive(directory->fd(), path.filename().native(), content);
    if (created.ok()) return Ok{};
    directory->remove_made();
    if (created.error() == std::errc::file_exists) {
        return err("Artifact '" + std::string(artifact_id) + "' already exists at " +
                   record_file::path_text(path));
    }
    return err(m_root.write_failure(relative, created.error()));
}

std::string FsProjectProvider::get_project_alias() const {
    // Read again; should the file have become unreadable since the store was built, the settings
    // read then still hold, rather than a default.
    auto read = loader::load_project_config(m_root);
    const std::optional<config::ProjectConfig>& settings = read.ok() ? *read : m_project.config;
    if (settings && settings->alias) return *settings->alias;
    return config::ProjectConfig::default_alias_from_name(name_of_code_root(m_code_root));
}

}  // namespace tarvic::fs

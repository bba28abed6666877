// Discovery over the project registry and the project files on disk.
#include "db/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "base/utf8.h"
#include "base/yaml.h"
#include "db/projects.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::db {

std::string DiscoveryError::message() const {
    switch (m_kind) {
        case Kind::ProjectNotFound:
            return "No Tarvic project found. Could not locate a project in the database or on "
                   "disk.";
        case Kind::Database:
            return "Database error: " + m_detail;
        case Kind::Config:
            return "Config error: " + m_detail;
        case Kind::Io:
            return "I/O error: " + m_detail;
    }
    return m_detail;
}

namespace discovery {

namespace {

constexpr const char* PROJECT_FILE = "project.yaml";
constexpr const char* WORKSPACE_FILE = "workspace.yaml";

// Whether the entry can be inspected, following symbolic links.
bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether there is an entry of that name, whatever it is: a settings file that is a symbolic link
// (even one that leads nowhere) is there, and unreadable.
bool file_is_there(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The file's text. A symbolic link is not followed, and anything but a regular file is refused
// without waiting on it (a FIFO named project.yaml has no writer): "Cannot read {path}: {reason}".
DiscoveryResult<std::string> read_file(const std::filesystem::path& path) {
    const auto unreadable = [&](const std::string& reason) {
        return err(DiscoveryError::io("Cannot read " + utf8::lossy(path.native()) + ": " + reason));
    };
    auto file = platform::open_fd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat info;
    if (!file && file.error() == std::errc::too_many_symbolic_link_levels &&
        ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return unreadable(std::string(platform::IS_A_SYMBOLIC_LINK));
    }
    if (!file) return unreadable(file.error().message());
    if (::fstat(file->get(), &info) != 0) return unreadable(platform::last_error().message());
    if (S_ISDIR(info.st_mode)) {
        return unreadable(std::make_error_code(std::errc::is_a_directory).message());
    }
    if (!S_ISREG(info.st_mode)) return unreadable("Not a regular file");
    auto text = platform::read_all(file->get(), info);
    if (!text) return unreadable(text.error().message());
    return std::move(text).value();
}

enum class IdProblem { Unreadable, Missing };

// The text under the top-level key "id". A second "id" key makes the document ambiguous and is
// refused like a document that does not parse.
Result<std::string, std::pair<IdProblem, std::string>> id_in(std::string_view text) {
    auto parsed = yaml::parse(text);
    if (!parsed) return err(std::pair{IdProblem::Unreadable, parsed.error().message});
    const Value& document = *parsed;
    if (!document.is_map()) return err(std::pair{IdProblem::Missing, std::string()});
    const Value* id = nullptr;
    for (const MapEntry& entry : document.as_map()) {
        if (!entry.key.is_string() || entry.key.as_string() != "id") continue;
        if (id) {
            Mark mark = entry.key.mark;
            return err(std::pair{IdProblem::Unreadable, "duplicate entry with key \"id\" at line " +
                                                            std::to_string(mark.line) + " column " +
                                                            std::to_string(mark.column)});
        }
        id = &entry.value;
    }
    if (!id || !id->is_string()) return err(std::pair{IdProblem::Missing, std::string()});
    return id->as_string();
}

DiscoveryError query_failed(const DbError& error) {
    return DiscoveryError::database("Database query failed: " + error.message());
}

// A code path in whatever form it was given: as spelt (a registered path may hold a link), else
// with its links resolved as the current directory's are, so that ".", ".." and a link find the
// project that the current directory there finds.
DiscoveryResult<DiscoveredProject> find_from_code_path(Database& db,
                                                       const std::filesystem::path& path) {
    auto found = find_project_from_code_path_with_db(db, path);
    if (found.ok() || found.error().kind() != DiscoveryError::Kind::ProjectNotFound) return found;
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec || canonical == path) return found;
    return find_project_from_code_path_with_db(db, canonical);
}

}  // namespace

DiscoveryResult<std::string> load_project_id(const std::filesystem::path& dir) {
    if (file_is_there(dir / PROJECT_FILE)) {
        std::string text = TRY(read_file(dir / PROJECT_FILE));
        auto id = id_in(text);
        if (id) return std::move(id).value();
        if (id.error().first == IdProblem::Unreadable) {
            return err(
                DiscoveryError::config("Failed to parse project.yaml: " + id.error().second));
        }
        return err(DiscoveryError::config("No 'id' field in project.yaml"));
    }
    if (file_is_there(dir / WORKSPACE_FILE)) {
        std::string text = TRY(read_file(dir / WORKSPACE_FILE));
        auto id = id_in(text);
        if (id) return std::move(id).value();
    }
    return err(DiscoveryError::project_not_found());
}

DiscoveryResult<Database> open_database() {
    auto db = open();
    if (!db) {
        return err(DiscoveryError::database("Failed to open database: " + db.error().message()));
    }
    return std::move(db).value();
}

DiscoveryResult<DiscoveredProject> discover_project(
    const std::optional<std::filesystem::path>& path) {
    Database db = TRY(open_database());
    return discover_project_with_db(db, path);
}

DiscoveryResult<DiscoveredProject> discover_project_with_db(
    Database& db, const std::optional<std::filesystem::path>& path) {
    if (!path) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return err(DiscoveryError::io(ec.message()));
        return find_project_from_code_path_with_db(db, cwd);
    }
    const std::filesystem::path& p = *path;
    if (!entry_exists(p)) {
        std::string text = utf8::lossy(p.native());
        if (text.find_first_of("/\\") == std::string::npos) {
            auto by_id = find_project_by_id_with_db(db, text);
            if (by_id) return by_id;
        }
    }
    if (!file_is_there(p / PROJECT_FILE)) return find_from_code_path(db, p);

    // Whatever form the path took (".", "..", a link), the project is its directory: what is
    // derived from the path (the alias, names, paths shown) does not depend on how it was spelt.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical(p, ec);
    if (ec) dir = p;
    auto id = load_project_id(dir);
    if (!id) return DiscoveredProject{std::move(dir), std::nullopt, std::nullopt};
    auto registered = find_project_by_id_with_db(db, *id);
    if (!registered) return DiscoveredProject{std::move(dir), std::nullopt, std::move(id).value()};
    return DiscoveredProject{std::move(dir), std::move(registered->code_root),
                             std::move(id).value()};
}

DiscoveryResult<DiscoveredProject> find_project_by_id_with_db(Database& db, const std::string& id) {
    auto row = TRY_MAP(ProjectDb(db).get(id), query_failed);
    if (!row || !file_is_there(std::filesystem::path(row->tarvic_path) / PROJECT_FILE)) {
        return err(DiscoveryError::project_not_found());
    }
    std::optional<std::filesystem::path> code_root;
    if (row->path) code_root = std::filesystem::path(*row->path);
    return DiscoveredProject{row->tarvic_path, std::move(code_root), row->id};
}

DiscoveryResult<DiscoveredProject> find_project_from_code_path_with_db(
    Database& db, const std::filesystem::path& path) {
    auto match =
        TRY_MAP(ProjectDb(db).find_by_path_prefix(utf8::lossy(path.native())), query_failed);
    if (!match || !file_is_there(std::filesystem::path(match->first.tarvic_path) / PROJECT_FILE)) {
        return err(DiscoveryError::project_not_found());
    }
    auto& [row, matched] = *match;
    return DiscoveredProject{row.tarvic_path, std::filesystem::path(matched), row.id};
}

}  // namespace discovery

}  // namespace tarvic::db

// Discovery: which registered project a path, a project id or the current directory belongs to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "db/connection.h"

namespace tarvic::db {

class DiscoveryError {
  public:
    enum class Kind { ProjectNotFound, Database, Config, Io };

    static DiscoveryError project_not_found() { return {Kind::ProjectNotFound, {}}; }
    static DiscoveryError database(std::string text) { return {Kind::Database, std::move(text)}; }
    static DiscoveryError config(std::string text) { return {Kind::Config, std::move(text)}; }
    static DiscoveryError io(std::string system_message) {
        return {Kind::Io, std::move(system_message)};
    }

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    // "No Tarvic project found. Could not locate a project in the database or on disk.",
    // "Database error: {}", "Config error: {}", "I/O error: {}".
    std::string message() const;

    friend bool operator==(const DiscoveryError&, const DiscoveryError&) = default;

  private:
    DiscoveryError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    std::string m_detail;
};

struct DiscoveredProject {
    // The directory that holds project.yaml.
    std::filesystem::path project_dir;
    // The code directory the project was found through, or its registered code root.
    std::optional<std::filesystem::path> code_root;
    std::optional<std::string> project_id;
    friend bool operator==(const DiscoveredProject&, const DiscoveredProject&) = default;
};

template <class T>
using DiscoveryResult = Result<T, DiscoveryError>;

namespace discovery {

// The id in the directory's project.yaml, else in its workspace.yaml.
DiscoveryResult<std::string> load_project_id(const std::filesystem::path& dir);

// Opens (and migrates) the per-user database; a failure is a Database error.
DiscoveryResult<Database> open_database();

// Opens the per-user database for the length of the call.
DiscoveryResult<DiscoveredProject> discover_project(
    const std::optional<std::filesystem::path>& path);

// Without a path: the project of the current directory. With one: a project id (when no such
// path exists and it holds no separator), a project directory (it holds project.yaml; found in
// canonical form), or a code path inside a registered code root or repository checkout (looked up
// as spelt, then with its links resolved: ".", ".." and links find what the current directory
// there finds).
DiscoveryResult<DiscoveredProject> discover_project_with_db(
    Database& db, const std::optional<std::filesystem::path>& path);

DiscoveryResult<DiscoveredProject> find_project_by_id_with_db(Database& db, const std::string& id);

// The path is taken as it is: neither made absolute nor normalised.
DiscoveryResult<DiscoveredProject> find_project_from_code_path_with_db(
    Database& db, const std::filesystem::path& path);

}  // namespace discovery

}  // namespace tarvic::db

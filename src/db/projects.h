// ProjectDb: read-only queries of the project registry (`projects`, `project_repositories`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.h"

namespace tarvic::db {

// One row of `projects`.
struct ProjectRow {
    std::string id;
    std::string tarvic_path;
    std::optional<std::string> path;
    std::string name;
    bool is_git_repo = false;
    std::optional<std::string> last_opened_at;
    std::string added_at;
    friend bool operator==(const ProjectRow&, const ProjectRow&) = default;
};

// Borrows an open database for its lifetime.
class ProjectDb {
  public:
    explicit ProjectDb(Database& db) : m_db(db) {}

    DbResult<std::optional<ProjectRow>> get(std::string_view id);

    // The project whose code root or linked repository checkout contains `path` (equal to it, or
    // a prefix followed by "/"), the longest such path winning; with the path that matched.
    DbResult<std::optional<std::pair<ProjectRow, std::string>>> find_by_path_prefix(
        std::string_view path);

  private:
    Database& m_db;
};

}  // namespace tarvic::db

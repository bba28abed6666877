// The project registry's two queries.
#include "db/projects.h"

namespace tarvic::db {

namespace {

// Looks up a project either by its id or by a path lying inside it, and turns the row found into a
// ProjectRow. Both queries select the same seven columns first, in the order in which read_row
// fetches them by position, so the three must change together.
constexpr std::string_view GET_PROJECT =
    "SELECT id, tarvic_path, path, name, is_git_repo, last_opened_at, added_at\n"
    "             FROM projects WHERE id = ?1";

// For ?1 = '/w/app/src' and a stored '/w/app' of length 6, the first 7 characters '/w/app/' equal
// the stored path plus ?2, so it matches; '/w/apple' gives '/w/appl' and does not. Unlike LIKE,
// substr takes % and _ in paths literally. A path found by both halves does no harm, as one row is
// kept.
constexpr std::string_view FIND_BY_PATH_PREFIX =
    "SELECT id, tarvic_path, path, name, is_git_repo, last_opened_at, added_at, matched_path\n"
    "             FROM (\n"
    "               SELECT p.id, p.tarvic_path, p.path, p.name, p.is_git_repo, p.last_opened_at, "
    "p.added_at,\n"
    "                      pr.local_path AS matched_path\n"
    "               FROM projects p\n"
    "               JOIN project_repositories pr ON pr.project_id = p.id\n"
    "               WHERE pr.local_path IS NOT NULL\n"
    "                 AND (?1 = pr.local_path OR substr(?1, 1, length(pr.local_path) + 1) = "
    "pr.local_path || ?2)\n"
    "               UNION ALL\n"
    "               SELECT p.id, p.tarvic_path, p.path, p.name, p.is_git_repo, p.last_opened_at, "
    "p.added_at,\n"
    "                      p.path AS matched_path\n"
    "               FROM projects p\n"
    "               WHERE p.path IS NOT NULL\n"
    "                 AND (?1 = p.path OR substr(?1, 1, length(p.path) + 1) = p.path || ?2)\n"
    "             )\n"
    "             ORDER BY length(matched_path) DESC\n"
    "             LIMIT 1";

DbResult<ProjectRow> read_row(const Statement& row) {
    ProjectRow project;
    project.id = TRY(row.text(0));
    project.tarvic_path = TRY(row.text(1));
    project.path = TRY(row.optional_text(2));
    project.name = TRY(row.text(3));
    project.is_git_repo = TRY(row.integer(4)) != 0;
    project.last_opened_at = TRY(row.optional_text(5));
    project.added_at = TRY(row.text(6));
    return project;
}

}  // namespace

DbResult<std::optional<ProjectRow>> ProjectDb::get(std::string_view id) {
    return query_first(m_db, GET_PROJECT, {id}, read_row);
}

DbResult<std::optional<std::pair<ProjectRow, std::string>>> ProjectDb::find_by_path_prefix(
    std::string_view path) {
    using Match = std::pair<ProjectRow, std::string>;
    return query_first(m_db, FIND_BY_PATH_PREFIX, {path, "/"},
                       [](const Statement& row) -> DbResult<Match> {
                           // Column 7 is matched_path, the one that follows the seven read_row
                           // takes.
                           std::string matched = TRY(row.text(7));
                           return Match{TRY(read_row(row)), std::move(matched)};
                       });
}

}  // namespace tarvic::db

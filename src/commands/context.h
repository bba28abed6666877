// The command context: finding the project a command works on and opening its stores, with the
// errors of discovery, the database and the project store turned into CliError.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.h"
#include "commands/error.h"
#include "db/comment_provider.h"
#include "fs/provider.h"

namespace tarvic::db {
class DiscoveryError;
}
namespace tarvic::fs {
class FsError;
}
namespace tarvic::git {
class ContextError;
}

namespace tarvic::commands {

struct ProjectPaths {
    std::filesystem::path project_dir;
    // The registered code root, or the project directory when discovery found none.
    std::filesystem::path code_root;
};

// One command's connection to the per-user database, opened and migrated at its first use and then
// shared by discovery and the comment store: SQLite reads the whole schema again on every new
// connection, which costs more than the queries of a short command. Closed when dropped.
class Connection {
  public:
    // The open connection; the database error of opening it (every later call tries again).
    Result<std::shared_ptr<db::Database>, CliError> get();
    // Closes the connection when the command changed the database through it, so that the
    // checkpoint of the last connection's close leaves no log for the next command to read; one
    // that only read stays open, for the process's exit to release without that work.
    void close_if_written();

  private:
    std::shared_ptr<db::Database> m_db;
};

// The project named by `project` (an id, a project directory or a code path), or by the current
// directory without one. Nothing is cached: every call discovers again, over `connection` or,
// without one, a connection of the call's own.
Result<ProjectPaths, CliError> discover(const std::optional<std::filesystem::path>& project,
                                        Connection& connection);
Result<ProjectPaths, CliError> discover(const std::optional<std::filesystem::path>& project);

// The file-system store of that project, loaded from its project directory with its code root.
Result<fs::FsProjectProvider, CliError> load_provider(
    const std::optional<std::filesystem::path>& project, Connection& connection);
Result<fs::FsProjectProvider, CliError> load_provider(
    const std::optional<std::filesystem::path>& project);

// The comment store of that project: its id read from project.yaml (never from the database row
// discovery matched), over `connection` or, without one, a connection of the store's own.
Result<db::DbCommentProvider, CliError> load_comment_provider(
    const std::optional<std::filesystem::path>& project, Connection& connection);
Result<db::DbCommentProvider, CliError> load_comment_provider(
    const std::optional<std::filesystem::path>& project);

// Discovery's failures as CliError kinds with their own texts; "not found" gets CliError's own
// sentence.
CliError from_discovery_error(const db::DiscoveryError& error);
// The store's failures while loading, by the same rule.
CliError from_fs_error(const fs::FsError& error);
// A failed inference of the artifact from the working directory: its whole sentence as a parse
// error.
CliError from_context_error(const ::tarvic::git::ContextError& error);

// The artifact a git command acts on: the given id, else the one the working directory names
// (from_context_error when none). An id that cannot stand as a folder name and as the last part
// of its branch name is refused with the sentence that says why, before anything is read.
Result<std::string, CliError> resolve_git_artifact_id(const std::optional<std::string>& id,
                                                      const std::filesystem::path& cwd,
                                                      const std::filesystem::path& code_root);

}  // namespace tarvic::commands

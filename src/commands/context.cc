// Discovery and store opening for the project commands.
#include "commands/context.h"

#include "db/connection.h"
#include "db/discovery.h"
#include "fs/error.h"
#include "git/artifact_id.h"
#include "git/workflow/context.h"

namespace tarvic::commands {

// Commands get their project and stores here: a Connection opens the database on demand, discovery
// turns a path or id into directories, and a store is loaded from these. The overloads with a
// Connection do the work and can share one database, while those without make a local Connection
// and forward to them. TRY and TRY_MAP leave at the first failure, and the from_ functions turn
// the errors of the lower layers into CliError.
CliError from_discovery_error(const db::DiscoveryError& error) {
    using Kind = db::DiscoveryError::Kind;
    switch (error.kind()) {
        case Kind::ProjectNotFound:
            return CliError::project_not_found();
        case Kind::Database:
            return CliError::database(error.detail());
        case Kind::Config:
            return CliError::parse(error.detail());
        case Kind::Io:
            return CliError::io(error.detail());
    }
    // Reached only by a value outside the enumerators, since each case above returns. Without a
    // default label the compiler can warn when a new kind is not handled.
    return CliError::parse(error.message());
}

// Takes detail() and not message(), because CliError adds its own prefix and the text would
// otherwise carry two.
CliError from_fs_error(const fs::FsError& error) {
    using Kind = fs::FsError::Kind;
    switch (error.kind()) {
        case Kind::ProjectNotFound:
            return CliError::project_not_found();
        case Kind::ArtifactNotFound:
            return CliError::artifact_not_found(error.detail());
        case Kind::Io:
            return CliError::io(error.detail());
        case Kind::Database:
            return CliError::database(error.detail());
        // The command line has no kinds of its own for a bad glob or bad configuration, so both
        // read as parse errors.
        case Kind::Parse:
        case Kind::InvalidGlob:
        case Kind::Config:
            return CliError::parse(error.detail());
    }
    return CliError::parse(error.message());
}

CliError from_context_error(const git::ContextError& error) {
    return CliError::parse(error.message());
}

Result<std::string, CliError> resolve_git_artifact_id(const std::optional<std::string>& id,
                                                      const std::filesystem::path& cwd,
                                                      const std::filesystem::path& code_root) {
    auto resolved = git::context::resolve_artifact_id(id, cwd, code_root);
    if (!resolved.ok()) return err(from_context_error(resolved.error()));
    // The check comes after resolving, so it covers an id inferred from the directory as well as a
    // given one; "a/b" is refused here.
    if (auto refusal = git::artifact_id_refusal(*resolved)) {
        return err(CliError::parse(std::move(*refusal)));
    }
    return std::move(resolved).value();
}

Result<std::shared_ptr<db::Database>, CliError> Connection::get() {
    if (!m_db) {
        // A failed open returns from here with m_db still empty, which is what lets a later call
        // try again.
        db::Database opened = TRY_MAP(db::discovery::open_database(), from_discovery_error);
        m_db = std::make_shared<db::Database>(std::move(opened));
    }
    return m_db;
}

void Connection::close_if_written() {
    // This drops only the Connection's own share. The database really closes once no store holds
    // another, so stores must be gone first.
    if (m_db && m_db->total_changes() > 0) m_db.reset();
}

Result<ProjectPaths, CliError> discover(const std::optional<std::filesystem::path>& project,
                                        Connection& connection) {
    const std::shared_ptr<db::Database> database = TRY(connection.get());
    db::DiscoveredProject found =
        TRY_MAP(db::discovery::discover_project_with_db(*database, project), from_discovery_error);
    // Must come before project_dir is moved from on the next line, because the fallback copies it.
    std::filesystem::path code_root = found.code_root.value_or(found.project_dir);
    return ProjectPaths{std::move(found.project_dir), std::move(code_root)};
}

Result<ProjectPaths, CliError> discover(const std::optional<std::filesystem::path>& project) {
    Connection own;
    return discover(project, own);
}

Result<fs::FsProjectProvider, CliError> load_provider(
    const std::optional<std::filesystem::path>& project, Connection& connection) {
    const ProjectPaths paths = TRY(discover(project, connection));
    // Both arguments are paths, so the compiler would not notice a swap: the code root comes
    // first.
    return TRY_MAP(fs::FsProjectProvider::load(paths.code_root, paths.project_dir), from_fs_error);
}

Result<fs::FsProjectProvider, CliError> load_provider(
    const std::optional<std::filesystem::path>& project) {
    Connection own;
    return load_provider(project, own);
}

Result<db::DbCommentProvider, CliError> load_comment_provider(
    const std::optional<std::filesystem::path>& project, Connection& connection) {
    std::shared_ptr<db::Database> database = TRY(connection.get());
    const db::DiscoveredProject found =
        TRY_MAP(db::discovery::discover_project_with_db(*database, project), from_discovery_error);
    // Whatever kind of failure stops the id from being read, it is reported as an I/O error with
    // its full message.
    std::string project_id =
        TRY_MAP(db::discovery::load_project_id(found.project_dir),
                [](const db::DiscoveryError& e) { return CliError::io(e.message()); });
    return db::DbCommentProvider(std::move(project_id), std::move(database));
}

Result<db::DbCommentProvider, CliError> load_comment_provider(
    const std::optional<std::filesystem::path>& project) {
    // This Connection ends with the call, but the returned store holds its own share of the
    // database and keeps it open.
    Connection own;
    return load_comment_provider(project, own);
}

}  // namespace tarvic::commands

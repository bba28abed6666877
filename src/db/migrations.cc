// The sixteen schema migrations of the per-user database and the runner that applies them.
#include "db/migrations.h"

#include <fmt/format.h>

#include <limits>

namespace tarvic::db::migrations {

namespace {

// Brings a database's schema up to date by walking an ordered list of migrations and recording
// each applied version in tarvic_migrations. run_pending makes that table when it is absent, reads
// the highest recorded version once and passes the newer migrations to apply. apply gives a
// migration its own transaction, so its schema change and its version row are stored together or
// not at all. Progress is kept in the database alone: after a failure the earlier migrations stay,
// and the next run resumes at the one that failed.
constexpr std::string_view BOOKKEEPING_TABLE = R"sql(CREATE TABLE IF NOT EXISTS tarvic_migrations (
            version     INTEGER PRIMARY KEY,
            description TEXT NOT NULL,
            applied_at  TEXT NOT NULL DEFAULT (datetime('now'))
        );)sql";

// MAX over an empty table gives one row holding NULL. COALESCE turns it into 0, which is below the
// first version, so a new database gets the whole list. Only the highest number counts: gaps below
// it are not noticed.
constexpr std::string_view SELECT_VERSION =
    "SELECT COALESCE(MAX(version), 0) FROM tarvic_migrations";
// applied_at is left to its default, the time of the insert in UTC.
constexpr std::string_view INSERT_VERSION =
    "INSERT INTO tarvic_migrations (version, description) VALUES (?1, ?2)";

// The texts keep the layout in which they were first written, so the schema that SQLite records
// is the same byte for byte in every database, whichever release created it.
constexpr Migration MIGRATIONS[] = {
    {1, "Create projects, comments, comment_replies, and pending_events tables", R"sql(
            CREATE TABLE IF NOT EXISTS projects (
                path            TEXT PRIMARY KEY,
                name            TEXT NOT NULL,
                is_git_repo     INTEGER NOT NULL DEFAULT 0,
                last_opened_at  TEXT,
                added_at        TEXT NOT NULL DEFAULT (datetime('now'))
            );

            CREATE TABLE IF NOT EXISTS comments (
                id                TEXT PRIMARY KEY,
                project_id        TEXT NOT NULL,
                artifact_id       TEXT NOT NULL,
                author            TEXT NOT NULL,
                timestamp         TEXT NOT NULL,
                resolved          INTEGER NOT NULL DEFAULT 0,
                comment_type      TEXT NOT NULL,
                text              TEXT NOT NULL,
                original_text     TEXT,
                anchor_json       TEXT,
                code_context_json TEXT
            );

            CREATE INDEX IF NOT EXISTS idx_comments_project_artifact
                ON comments(project_id, artifact_id);

            CREATE TABLE IF NOT EXISTS comment_replies (
                id              TEXT PRIMARY KEY,
                comment_id      TEXT NOT NULL REFERENCES comments(id) ON DELETE CASCADE,
                author          TEXT NOT NULL,
                timestamp       TEXT NOT NULL,
                text            TEXT NOT NULL
            );

            CREATE INDEX IF NOT EXISTS idx_comment_replies_comment_id
                ON comment_replies(comment_id);

            CREATE TABLE IF NOT EXISTS pending_events (
                id           INTEGER PRIMARY KEY AUTOINCREMENT,
                project_id   TEXT NOT NULL,
                entity_type  TEXT NOT NULL,
                action       TEXT NOT NULL,
                entity_id    TEXT NOT NULL,
                artifact_id  TEXT,
                created_at   TEXT NOT NULL DEFAULT (datetime('now'))
            );

            CREATE INDEX IF NOT EXISTS idx_pending_events_project_id
                ON pending_events(project_id);
        )sql"},
    {2, "Add id column to projects table (recreate table pattern)", R"sql(
            CREATE TABLE IF NOT EXISTS projects_new (
                id              TEXT PRIMARY KEY,
                path            TEXT NOT NULL UNIQUE,
                name            TEXT NOT NULL,
                is_git_repo     INTEGER NOT NULL DEFAULT 0,
                last_opened_at  TEXT,
                added_at        TEXT NOT NULL DEFAULT (datetime('now'))
            );

            INSERT OR IGNORE INTO projects_new (id, path, name, is_git_repo, last_opened_at, added_at)
                SELECT 'path:' || path, path, name, is_git_repo, last_opened_at, added_at
                FROM projects;

            DROP TABLE projects;

            ALTER TABLE projects_new RENAME TO projects;
        )sql"},
    {3, "Add dom_anchor_json and page_url columns for rendered page comments", R"sql(
            ALTER TABLE comments ADD COLUMN dom_anchor_json TEXT;
            ALTER TABLE comments ADD COLUMN page_url TEXT;
            CREATE INDEX IF NOT EXISTS idx_comments_page_url
                ON comments(project_id, page_url);
        )sql"},
    {4, "Create sessions table for daemon PTY session management", R"sql(
            CREATE TABLE sessions (
                id          TEXT PRIMARY KEY,
                label       TEXT NOT NULL,
                artifact_id TEXT,
                action_id   TEXT,
                project_path TEXT,
                session_path TEXT,
                pid         INTEGER,
                status      TEXT NOT NULL DEFAULT 'Running',
                exit_code   INTEGER,
                cols        INTEGER,
                rows        INTEGER,
                needs_input INTEGER NOT NULL DEFAULT 0,
                created_at  TEXT NOT NULL,
                ended_at    TEXT
            );
            CREATE INDEX idx_sessions_status ON sessions(status);
            CREATE INDEX idx_sessions_artifact ON sessions(artifact_id);
        )sql"},
    {5,
     "Project-centric storage: add tarvic_path, make path nullable, add project_repositories "
     "table",
     R"sql(
            -- Recreate projects table with tarvic_path and nullable path.
            -- tarvic_path is the path to the Tarvic project directory in app data.
            -- path (code_root) becomes nullable since projects can exist without a code repo.
            CREATE TABLE IF NOT EXISTS projects_v5 (
                id              TEXT PRIMARY KEY,
                tarvic_path     TEXT NOT NULL,
                path            TEXT,
                name            TEXT NOT NULL,
                is_git_repo     INTEGER NOT NULL DEFAULT 0,
                last_opened_at  TEXT,
                added_at        TEXT NOT NULL DEFAULT (datetime('now'))
            );

            -- Migrate existing data: derive tarvic_path from code_root/.tarvic for legacy rows.
            -- These will be updated to app data paths by the runtime migration in Chunk 8.
            INSERT OR IGNORE INTO projects_v5 (id, tarvic_path, path, name, is_git_repo, last_opened_at, added_at)
                SELECT id, path || '/.tarvic', path, name, is_git_repo, last_opened_at, added_at
                FROM projects;

            DROP TABLE projects;

            ALTER TABLE projects_v5 RENAME TO projects;

            -- Machine-specific repository associations.
            -- Maps a project to its linked code repositories on this machine.
            -- remote_url matches RepositoryConfig.remote in project.yaml (shared).
            -- local_path is machine-specific (where the code repo is cloned locally).
            -- Uses partial unique indexes for smart dedup:
            --   Repos WITH a remote URL: one entry per remote per project
            --   Repos by local path: one entry per local path per project
            CREATE TABLE IF NOT EXISTS project_repositories (
                id          INTEGER PRIMARY KEY AUTOINCREMENT,
                project_id  TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
                remote_url  TEXT NOT NULL DEFAULT '',
                local_path  TEXT,
                added_at    TEXT NOT NULL DEFAULT (datetime('now'))
            );

            CREATE UNIQUE INDEX idx_pr_unique_remote
                ON project_repositories(project_id, remote_url)
                WHERE remote_url != '';
            CREATE UNIQUE INDEX idx_pr_unique_local
                ON project_repositories(project_id, local_path)
                WHERE local_path IS NOT NULL;

            CREATE INDEX IF NOT EXISTS idx_project_repositories_project_id
                ON project_repositories(project_id);
            CREATE INDEX IF NOT EXISTS idx_project_repositories_local_path
                ON project_repositories(local_path);
        )sql"},
    {6, "Add origin column to comments and comment_replies (user vs agent)", R"sql(
            ALTER TABLE comments ADD COLUMN origin TEXT NOT NULL DEFAULT 'user';
            ALTER TABLE comment_replies ADD COLUMN origin TEXT NOT NULL DEFAULT 'user';
        )sql"},
    {7, "Add processing_by column to comments (session lock / UI status)", R"sql(
            ALTER TABLE comments ADD COLUMN processing_by TEXT;
            CREATE INDEX IF NOT EXISTS idx_comments_processing_by
                ON comments(processing_by);
        )sql"},
    {8, "Add last_addressed_by column to comments (reply stickiness routing hint)", R"sql(
            ALTER TABLE comments ADD COLUMN last_addressed_by TEXT;
            CREATE INDEX IF NOT EXISTS idx_comments_last_addressed_by
                ON comments(last_addressed_by);
        )sql"},
    {9, "Add processing_note column to comments (agent claim status text)", R"sql(
            ALTER TABLE comments ADD COLUMN processing_note TEXT;
        )sql"},
    {10, "Add nudged_to column to comments (session nudged but not yet claimed)", R"sql(
            ALTER TABLE comments ADD COLUMN nudged_to TEXT;
            CREATE INDEX IF NOT EXISTS idx_comments_nudged_to
                ON comments(nudged_to);
        )sql"},
    {11, "Add repo_id column to project_repositories (stable UUID from project.yaml RepositoryRef)",
     R"sql(
            ALTER TABLE project_repositories ADD COLUMN repo_id TEXT;
            CREATE INDEX IF NOT EXISTS idx_pr_repo_id
                ON project_repositories(project_id, repo_id) WHERE repo_id IS NOT NULL;
        )sql"},
    {12, "Replace resolved with state column (draft|open|resolved)", R"sql(
            ALTER TABLE comments ADD COLUMN state TEXT NOT NULL DEFAULT 'open';
            UPDATE comments
                SET state = CASE WHEN resolved = 1 THEN 'resolved' ELSE 'open' END;
            ALTER TABLE comments DROP COLUMN resolved;

            -- Partial index over drafts only — most rows aren't drafts so we
            -- avoid bloating the main index. Filtered by (project_id, author)
            -- so the desktop's "my drafts in this project" lookup is fast.
            CREATE INDEX IF NOT EXISTS idx_comments_drafts
                ON comments(project_id, author, artifact_id) WHERE state = 'draft';
        )sql"},
    {13, "Add cancelled_at column to comments (Nevermind tombstone)", R"sql(
            ALTER TABLE comments ADD COLUMN cancelled_at TEXT;
        )sql"},
    {14, "Add local_only and local_config columns to project_repositories", R"sql(
            ALTER TABLE project_repositories ADD COLUMN local_only INTEGER NOT NULL DEFAULT 0;
            ALTER TABLE project_repositories ADD COLUMN local_config TEXT;
            UPDATE project_repositories SET local_only = 1 WHERE remote_url = '';
        )sql"},
    {15, "Drop remote_url column from project_repositories", R"sql(
            DROP INDEX IF EXISTS idx_pr_unique_remote;
            ALTER TABLE project_repositories DROP COLUMN remote_url;
            CREATE UNIQUE INDEX IF NOT EXISTS idx_pr_unique_repo_id
                ON project_repositories(project_id, repo_id)
                WHERE repo_id IS NOT NULL;
        )sql"},
    {16, "Backend state for pipeline + action runs (TRV-48hea1)", R"sql(
            CREATE TABLE IF NOT EXISTS pipeline_run (
                id              TEXT PRIMARY KEY,
                project_id      TEXT NOT NULL,
                artifact_id     TEXT NOT NULL,
                pipeline_id     TEXT NOT NULL,
                from_stage      TEXT,
                stage           TEXT NOT NULL,
                triggered_by    TEXT NOT NULL,
                status          TEXT NOT NULL,
                started_at      TEXT NOT NULL,
                completed_at    TEXT,
                error_summary   TEXT
            );

            CREATE INDEX IF NOT EXISTS idx_pipeline_run_project_artifact
                ON pipeline_run(project_id, artifact_id, started_at DESC);
            CREATE INDEX IF NOT EXISTS idx_pipeline_run_status
                ON pipeline_run(project_id, status);

            CREATE TABLE IF NOT EXISTS pipeline_run_step (
                id               TEXT PRIMARY KEY,
                run_id           TEXT NOT NULL REFERENCES pipeline_run(id) ON DELETE CASCADE,
                step_id          TEXT NOT NULL,
                mode             TEXT NOT NULL,
                action_id        TEXT,
                status           TEXT NOT NULL,
                started_at       TEXT,
                completed_at     TEXT,
                exit_code        INTEGER,
                stderr           TEXT,
                session_id       TEXT,
                UNIQUE(run_id, step_id)
            );

            CREATE INDEX IF NOT EXISTS idx_pipeline_run_step_run
                ON pipeline_run_step(run_id);

            CREATE TABLE IF NOT EXISTS action_run (
                id                     TEXT PRIMARY KEY,
                project_id             TEXT NOT NULL,
                action_id              TEXT NOT NULL,
                artifact_id            TEXT,
                session_id             TEXT NOT NULL,
                triggered_by           TEXT NOT NULL,
                pipeline_run_step_id   TEXT REFERENCES pipeline_run_step(id) ON DELETE SET NULL,
                status                 TEXT NOT NULL,
                started_at             TEXT NOT NULL,
                completed_at           TEXT,
                exit_code              INTEGER,
                stderr_excerpt         TEXT
            );

            CREATE INDEX IF NOT EXISTS idx_action_run_action_artifact
                ON action_run(project_id, action_id, artifact_id, started_at DESC);
            CREATE INDEX IF NOT EXISTS idx_action_run_session
                ON action_run(session_id);
            CREATE INDEX IF NOT EXISTS idx_action_run_status
                ON action_run(project_id, status);
        )sql"},
};

// The result is dropped on purpose. The caller either has an error to return already or has
// written nothing, and SQLite may have ended the transaction itself after some failures, which
// makes this ROLLBACK fail. That second error must not hide the first.
void rollback(Database& db) { (void)db.execute_batch("ROLLBACK"); }

// Applies one migration inside an immediate transaction. The version is read again once the
// write lock is held: another process may have applied this migration since the first read.
DbResult<void> apply(Database& db, const Migration& migration) {
    // IMMEDIATE takes the write lock now. A plain BEGIN waits until the first write, so two
    // processes could both read the old version and both go on to migrate. TRY may return directly
    // here because no transaction is open yet.
    TRY(db.execute_batch("BEGIN IMMEDIATE"));
    auto current = schema_version(db);
    // From here on failures are handled by hand, not with TRY: returning at once would leave the
    // transaction and its write lock open on the connection.
    if (!current) {
        rollback(db);
        // Passed on with its own kind. Only a failure of the migration's SQL is turned into
        // MigrationFailed.
        return err(std::move(current).error());
    }
    // Say two processes both read version 14. One applies 15 and commits; the other then gets the
    // lock, reads 15, finds 15 >= 15 and skips it. Without this test it would run migration 15
    // again and fail, as the remote_url column it drops is already gone.
    if (*current >= migration.version) {
        // Nothing was written, so this just ends the transaction and releases the lock.
        rollback(db);
        // Work already done elsewhere counts as success, so run_pending carries on with the next
        // migration.
        return Ok{};
    }
    // SQLite can roll back schema changes, so a failure halfway undoes the statements before it:
    // in migration 2 the old projects table returns if the rename fails. The SQL must not begin or
    // commit a transaction itself. A nested BEGIN is an error, and a COMMIT would store the change
    // before its version is recorded.
    if (auto run = db.execute_batch(migration.sql); !run) {
        rollback(db);
        // Uses detail, not message, so that "SQLite error: " does not end up in the middle of the
        // text. A failure in migration 9 reads "Migration failed: Migration v9 (Add
        // processing_note column ...) failed: " and then the cause.
        return err(DbError::migration_failed(fmt::format("Migration v{} ({}) failed: {}",
                                                         migration.version, migration.description,
                                                         run.error().detail())));
    }
    // Written inside the same transaction as the schema change. If the two were apart, a crash
    // between them would leave a changed schema with the old version, and the next run would
    // repeat statements such as ADD COLUMN, which fail the second time.
    auto recorded = execute(db, INSERT_VERSION,
                            {static_cast<std::int64_t>(migration.version), migration.description});
    if (!recorded) {
        // Takes back the migration's SQL as well, which had succeeded, so the database still
        // matches the version it records.
        rollback(db);
        return err(std::move(recorded).error());
    }
    // COMMIT can fail too, for instance when the disk is full or another connection is in the way.
    // Until it succeeds, nothing of this migration is lasting.
    if (auto commit = db.execute_batch("COMMIT"); !commit) {
        // A failed COMMIT may leave the transaction open. Ending it lets the connection begin a
        // new one later.
        rollback(db);
        return commit;
    }
    return Ok{};
}

}  // namespace

std::span<const Migration> all() { return MIGRATIONS; }

// Needs the tarvic_migrations table: without it the query does not compile and the result is an
// error, not 0. run_pending therefore creates the table before calling this.
DbResult<std::uint32_t> schema_version(Database& db) {
    Statement statement = TRY(Statement::prepare(db, SELECT_VERSION));
    TRY(statement.bind_all({}));
    // An aggregate without GROUP BY gives one row even for an empty table, so this branch is a
    // guard and not the path of a new database.
    if (!TRY(statement.step())) return err(DbError::sqlite("Query returned no rows"));
    // COALESCE has already replaced NULL, so an empty table does not show up here as a null value.
    std::int64_t version = TRY(statement.integer(0));
    // SQLite integers have 64 bits, so the range is checked before narrowing. Unchecked, -1 would
    // become 4294967295 and every migration would be skipped, while 4294967297 would become 1 and
    // migrations from 2 on would be tried again.
    if (version < 0 || version > std::numeric_limits<std::uint32_t>::max()) {
        return err(DbError::sqlite(fmt::format("Integer {} out of range at index 0", version)));
    }
    // Loses nothing, as the value is now known to lie between 0 and 4294967295.
    return static_cast<std::uint32_t>(version);
}

// Uses the built-in list. The overload below does the work and accepts any other list under the
// same rules.
DbResult<void> run_pending(Database& db) { return run_pending(db, all()); }

// The list must be in rising order of version. With 3 placed before 2, applying 3 would record it
// as the highest, and apply would then skip 2 without an error.
DbResult<void> run_pending(Database& db, std::span<const Migration> list) {
    // Creating the table "if not exists" is a statement to parse on every open; the table is there
    // on all but the first.
    if (!db.has_table("tarvic_migrations")) TRY(db.execute_batch(BOOKKEEPING_TABLE));
    // Read without holding the write lock, so it may be out of date by the time a migration
    // starts. That is harmless, because apply reads it again under the lock. It spares an
    // up-to-date database from taking the lock at all.
    std::uint32_t version = TRY(schema_version(db));
    for (const Migration& migration : list) {
        // With 14 recorded, 1 to 14 are passed over and 15 and 16 are applied. With a number above
        // the end of the list nothing runs and the call succeeds.
        if (migration.version <= version) continue;
        // The first failure ends the run, since later migrations build on earlier ones: 12 drops a
        // column that 1 created, and 15 drops one that 14 still reads. Those committed before it
        // remain.
        TRY(apply(db, migration));
    }
    // Also the result when nothing was pending, so calling this on every open is fine.
    return Ok{};
}

}  // namespace tarvic::db::migrations

// Tests of the schema migrations on real database files.
#include "db/migrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/test_util.h"

namespace tarvic::db {
namespace {

using testing::exec;
using testing::integer;
using testing::TempDir;
using testing::texts;

// Drives the migration runner against database files in a temporary directory and reads back the
// schema and the rows it leaves. A typical test puts a file into some earlier or unusual state,
// lets that handle go out of scope, and then opens the file again through open_at, which runs the
// pending migrations or reports why they failed. Preparation and inspection of a half-migrated
// file go through open_unmigrated instead, since that leaves the schema as found. The expected
// values come from hand-written tables of statements and descriptions, not from migrations::all(),
// so a changed migration shows up as a difference.
struct SchemaStatement {
    // Several entries share a number when a migration has several statements, as version 5 does
    // with nine. The order of the entries is the order of execution.
    int version;
    // Line breaks and indentation inside a CREATE text are part of the expectation. SQLite keeps
    // that text in sqlite_master, so even a changed indent makes the byte-for-byte comparison
    // fail.
    const char* sql;
};

// The statements of every version, one by one, as they are meant to reach the database; the
// schema they leave is the one every migrated database must record.
const SchemaStatement SCHEMA_STATEMENTS[] = {
    {1,
     "CREATE TABLE IF NOT EXISTS projects (\n                path            TEXT PRIMARY KEY,\n   "
     "             name            TEXT NOT NULL,\n                is_git_repo     INTEGER NOT "
     "NULL DEFAULT 0,\n                last_opened_at  TEXT,\n                added_at        TEXT "
     "NOT NULL DEFAULT (datetime('now'))\n            );"},
    {1,
     "CREATE TABLE IF NOT EXISTS comments (\n                id                TEXT PRIMARY KEY,\n "
     "               project_id        TEXT NOT NULL,\n                artifact_id       TEXT NOT "
     "NULL,\n                author            TEXT NOT NULL,\n                timestamp         "
     "TEXT NOT NULL,\n                resolved          INTEGER NOT NULL DEFAULT 0,\n              "
     "  comment_type      TEXT NOT NULL,\n                text              TEXT NOT NULL,\n       "
     "         original_text     TEXT,\n                anchor_json       TEXT,\n                "
     "code_context_json TEXT\n            );"},
    {1,
     "CREATE INDEX IF NOT EXISTS idx_comments_project_artifact\n                ON "
     "comments(project_id, artifact_id);"},
    {1,
     "CREATE TABLE IF NOT EXISTS comment_replies (\n                id              TEXT PRIMARY "
     "KEY,\n                comment_id      TEXT NOT NULL REFERENCES comments(id) ON DELETE "
     "CASCADE,\n                author          TEXT NOT NULL,\n                timestamp       "
     "TEXT NOT NULL,\n                text            TEXT NOT NULL\n            );"},
    {1,
     "CREATE INDEX IF NOT EXISTS idx_comment_replies_comment_id\n                ON "
     "comment_replies(comment_id);"},
    {1,
     "CREATE TABLE IF NOT EXISTS pending_events (\n                id           INTEGER PRIMARY "
     "KEY AUTOINCREMENT,\n                project_id   TEXT NOT NULL,\n                entity_type "
     " TEXT NOT NULL,\n                action       TEXT NOT NULL,\n                entity_id    "
     "TEXT NOT NULL,\n                artifact_id  TEXT,\n                created_at   TEXT NOT "
     "NULL DEFAULT (datetime('now'))\n            );"},
    {1,
     "CREATE INDEX IF NOT EXISTS idx_pending_events_project_id\n                ON "
     "pending_events(project_id);"},
    {2,
     "CREATE TABLE IF NOT EXISTS projects_new (\n                id              TEXT PRIMARY "
     "KEY,\n                path            TEXT NOT NULL UNIQUE,\n                name            "
     "TEXT NOT NULL,\n                is_git_repo     INTEGER NOT NULL DEFAULT 0,\n                "
     "last_opened_at  TEXT,\n                added_at        TEXT NOT NULL DEFAULT "
     "(datetime('now'))\n            );"},
    {2,
     "INSERT OR IGNORE INTO projects_new (id, path, name, is_git_repo, last_opened_at, added_at)\n "
     "               SELECT 'path:' || path, path, name, is_git_repo, last_opened_at, added_at\n   "
     "             FROM projects;"},
    {2, "DROP TABLE projects;"},
    {2, "ALTER TABLE projects_new RENAME TO projects;"},
    {3, "ALTER TABLE comments ADD COLUMN dom_anchor_json TEXT;"},
    {3, "ALTER TABLE comments ADD COLUMN page_url TEXT;"},
    {3,
     "CREATE INDEX IF NOT EXISTS idx_comments_page_url\n                ON comments(project_id, "
     "page_url);"},
    {4,
     "CREATE TABLE sessions (\n                id          TEXT PRIMARY KEY,\n                "
     "label       TEXT NOT NULL,\n                artifact_id TEXT,\n                action_id   "
     "TEXT,\n                project_path TEXT,\n                session_path TEXT,\n              "
     "  pid         INTEGER,\n                status      TEXT NOT NULL DEFAULT 'Running',\n       "
     "         exit_code   INTEGER,\n                cols        INTEGER,\n                rows    "
     "    INTEGER,\n                needs_input INTEGER NOT NULL DEFAULT 0,\n                "
     "created_at  TEXT NOT NULL,\n                ended_at    TEXT\n            );"},
    {4, "CREATE INDEX idx_sessions_status ON sessions(status);"},
    {4, "CREATE INDEX idx_sessions_artifact ON sessions(artifact_id);"},
    {5,
     "CREATE TABLE IF NOT EXISTS projects_v5 (\n                id              TEXT PRIMARY "
     "KEY,\n                tarvic_path     TEXT NOT NULL,\n                path            "
     "TEXT,\n                name            TEXT NOT NULL,\n                is_git_repo     "
     "INTEGER NOT NULL DEFAULT 0,\n                last_opened_at  TEXT,\n                added_at "
     "       TEXT NOT NULL DEFAULT (datetime('now'))\n            );"},
    {5,
     "INSERT OR IGNORE INTO projects_v5 (id, tarvic_path, path, name, is_git_repo, last_opened_at, "
     "added_at)\n                SELECT id, path || '/.tarvic', path, name, is_git_repo, "
     "last_opened_at, added_at\n                FROM projects;"},
    {5, "DROP TABLE projects;"},
    {5, "ALTER TABLE projects_v5 RENAME TO projects;"},
    {5,
     "CREATE TABLE IF NOT EXISTS project_repositories (\n                id          INTEGER "
     "PRIMARY KEY AUTOINCREMENT,\n                project_id  TEXT NOT NULL REFERENCES "
     "projects(id) ON DELETE CASCADE,\n                remote_url  TEXT NOT NULL DEFAULT '',\n     "
     "           local_path  TEXT,\n                added_at    TEXT NOT NULL DEFAULT "
     "(datetime('now'))\n            );"},
    {5,
     "CREATE UNIQUE INDEX idx_pr_unique_remote\n                ON "
     "project_repositories(project_id, remote_url)\n                WHERE remote_url != '';"},
    {5,
     "CREATE UNIQUE INDEX idx_pr_unique_local\n                ON project_repositories(project_id, "
     "local_path)\n                WHERE local_path IS NOT NULL;"},
    {5,
     "CREATE INDEX IF NOT EXISTS idx_project_repositories_project_id\n                ON "
     "project_repositories(project_id);"},
    {5,
     "CREATE INDEX IF NOT EXISTS idx_project_repositories_local_path\n                ON "
     "project_repositories(local_path);"},
    {6, "ALTER TABLE comments ADD COLUMN origin TEXT NOT NULL DEFAULT 'user';"},
    {6, "ALTER TABLE comment_replies ADD COLUMN origin TEXT NOT NULL DEFAULT 'user';"},
    {7, "ALTER TABLE comments ADD COLUMN processing_by TEXT;"},
    {7,
     "CREATE INDEX IF NOT EXISTS idx_comments_processing_by\n                ON "
     "comments(processing_by);"},
    {8, "ALTER TABLE comments ADD COLUMN last_addressed_by TEXT;"},
    {8,
     "CREATE INDEX IF NOT EXISTS idx_comments_last_addressed_by\n                ON "
     "comments(last_addressed_by);"},
    {9, "ALTER TABLE comments ADD COLUMN processing_note TEXT;"},
    {10, "ALTER TABLE comments ADD COLUMN nudged_to TEXT;"},
    {10,
     "CREATE INDEX IF NOT EXISTS idx_comments_nudged_to\n                ON comments(nudged_to);"},
    {11, "ALTER TABLE project_repositories ADD COLUMN repo_id TEXT;"},
    {11,
     "CREATE INDEX IF NOT EXISTS idx_pr_repo_id\n                ON "
     "project_repositories(project_id, repo_id) WHERE repo_id IS NOT NULL;"},
    {12, "ALTER TABLE comments ADD COLUMN state TEXT NOT NULL DEFAULT 'open';"},
    {12,
     "UPDATE comments\n                SET state = CASE WHEN resolved = 1 THEN 'resolved' ELSE "
     "'open' END;"},
    {12, "ALTER TABLE comments DROP COLUMN resolved;"},
    {12,
     "CREATE INDEX IF NOT EXISTS idx_comments_drafts\n                ON comments(project_id, "
     "author, artifact_id) WHERE state = 'draft';"},
    {13, "ALTER TABLE comments ADD COLUMN cancelled_at TEXT;"},
    {14, "ALTER TABLE project_repositories ADD COLUMN local_only INTEGER NOT NULL DEFAULT 0;"},
    {14, "ALTER TABLE project_repositories ADD COLUMN local_config TEXT;"},
    {14, "UPDATE project_repositories SET local_only = 1 WHERE remote_url = '';"},
    {15, "DROP INDEX IF EXISTS idx_pr_unique_remote;"},
    {15, "ALTER TABLE project_repositories DROP COLUMN remote_url;"},
    {15,
     "CREATE UNIQUE INDEX IF NOT EXISTS idx_pr_unique_repo_id\n                ON "
     "project_repositories(project_id, repo_id)\n                WHERE repo_id IS NOT NULL;"},
    {16,
     "CREATE TABLE IF NOT EXISTS pipeline_run (\n                id              TEXT PRIMARY "
     "KEY,\n                project_id      TEXT NOT NULL,\n                artifact_id     TEXT "
     "NOT NULL,\n                pipeline_id     TEXT NOT NULL,\n                from_stage      "
     "TEXT,\n                stage           TEXT NOT NULL,\n                triggered_by    TEXT "
     "NOT NULL,\n                status          TEXT NOT NULL,\n                started_at      "
     "TEXT NOT NULL,\n                completed_at    TEXT,\n                error_summary   "
     "TEXT\n            );"},
    {16,
     "CREATE INDEX IF NOT EXISTS idx_pipeline_run_project_artifact\n                ON "
     "pipeline_run(project_id, artifact_id, started_at DESC);"},
    {16,
     "CREATE INDEX IF NOT EXISTS idx_pipeline_run_status\n                ON "
     "pipeline_run(project_id, status);"},
    {16,
     "CREATE TABLE IF NOT EXISTS pipeline_run_step (\n                id               TEXT "
     "PRIMARY KEY,\n                run_id           TEXT NOT NULL REFERENCES pipeline_run(id) ON "
     "DELETE CASCADE,\n                step_id          TEXT NOT NULL,\n                mode       "
     "      TEXT NOT NULL,\n                action_id        TEXT,\n                status         "
     "  TEXT NOT NULL,\n                started_at       TEXT,\n                completed_at     "
     "TEXT,\n                exit_code        INTEGER,\n                stderr           TEXT,\n   "
     "             session_id       TEXT,\n                UNIQUE(run_id, step_id)\n            "
     ");"},
    {16,
     "CREATE INDEX IF NOT EXISTS idx_pipeline_run_step_run\n                ON "
     "pipeline_run_step(run_id);"},
    {16,
     "CREATE TABLE IF NOT EXISTS action_run (\n                id                     TEXT PRIMARY "
     "KEY,\n                project_id             TEXT NOT NULL,\n                action_id       "
     "       TEXT NOT NULL,\n                artifact_id            TEXT,\n                "
     "session_id             TEXT NOT NULL,\n                triggered_by           TEXT NOT "
     "NULL,\n                pipeline_run_step_id   TEXT REFERENCES pipeline_run_step(id) ON "
     "DELETE SET NULL,\n                status                 TEXT NOT NULL,\n                "
     "started_at             TEXT NOT NULL,\n                completed_at           TEXT,\n        "
     "        exit_code              INTEGER,\n                stderr_excerpt         TEXT\n       "
     "     );"},
    {16,
     "CREATE INDEX IF NOT EXISTS idx_action_run_action_artifact\n                ON "
     "action_run(project_id, action_id, artifact_id, started_at DESC);"},
    {16,
     "CREATE INDEX IF NOT EXISTS idx_action_run_session\n                ON "
     "action_run(session_id);"},
    {16,
     "CREATE INDEX IF NOT EXISTS idx_action_run_status\n                ON action_run(project_id, "
     "status);"},
};

// The position is the version less one: the first text belongs to version 1, the last to version
// 16. The texts are compared exactly with the bookkeeping rows, and the one of version 3 also
// appears inside the error message that the failure test expects.
const char* const DESCRIPTIONS[] = {
    "Create projects, comments, comment_replies, and pending_events tables",
    "Add id column to projects table (recreate table pattern)",
    "Add dom_anchor_json and page_url columns for rendered page comments",
    "Create sessions table for daemon PTY session management",
    "Project-centric storage: add tarvic_path, make path nullable, add project_repositories table",
    "Add origin column to comments and comment_replies (user vs agent)",
    "Add processing_by column to comments (session lock / UI status)",
    "Add last_addressed_by column to comments (reply stickiness routing hint)",
    "Add processing_note column to comments (agent claim status text)",
    "Add nudged_to column to comments (session nudged but not yet claimed)",
    "Add repo_id column to project_repositories (stable UUID from project.yaml RepositoryRef)",
    "Replace resolved with state column (draft|open|resolved)",
    "Add cancelled_at column to comments (Nevermind tombstone)",
    "Add local_only and local_config columns to project_repositories",
    "Drop remote_url column from project_repositories",
    "Backend state for pipeline + action runs (TRV-48hea1)",
};

// The runner's own table, written out a second time because it too is listed in sqlite_master and
// so takes part in the schema comparison, whitespace included. The primary key lets a version be
// recorded once, and applied_at fills itself when an insert leaves it out.
constexpr const char* BOOKKEEPING =
    "CREATE TABLE IF NOT EXISTS tarvic_migrations (\n            version     INTEGER PRIMARY "
    "KEY,\n            description TEXT NOT NULL,\n            applied_at  TEXT NOT NULL DEFAULT "
    "(datetime('now'))\n        );";

// Gives one line of text per table or index. Indexes that SQLite makes by itself for PRIMARY KEY
// and UNIQUE have a NULL sql, and NULL would turn the whole concatenation into NULL, hence the
// COALESCE to '-'. Sorting by type and name makes the result independent of the order in which
// objects were created.
constexpr const char* SCHEMA_QUERY =
    "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || COALESCE(sql, '-') "
    "FROM sqlite_master ORDER BY type, name";

// Opens the file without applying migrations, so the caller sees exactly the versions already
// there. The check is an EXPECT because the fatal ASSERT macros return without a value and cannot
// be used in a function that returns a Database.
Database open_unmigrated(const std::filesystem::path& path) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.ok()) << db.error().message();
    return std::move(db).value();
}

// A database stopped after the first `count` migrations.
void migrate_first(const std::filesystem::path& path, std::size_t count) {
    // Has to be the plain open: open_at would already take the file to version 16 and leave
    // nothing to stop at.
    Database db = open_unmigrated(path);
    // The list ascends from 1 without gaps, so a count is also a version: first(11) ends with
    // version 11. The count must not exceed the size of the list, which is a precondition of
    // span::first.
    auto result = migrations::run_pending(db, migrations::all().first(count));
    ASSERT_TRUE(result.ok()) << result.error().message();
}

// The cast is for texts(), which returns strings, while the sorting still uses the integer column.
// That puts "9" before "10", where sorting the strings would put "10" right after "1".
std::vector<std::string> recorded_versions(Database& db) {
    return texts(db, "SELECT CAST(version AS TEXT) FROM tarvic_migrations ORDER BY version");
}

TEST(Migrations, FreshDatabaseRecordsEveryVersionWithItsDescription) {
    TempDir dir;
    // The file does not exist yet, so the recorded version starts at 0 and the whole list is
    // pending.
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();

    std::vector<std::string> expected;
    for (const char* description : DESCRIPTIONS) expected.push_back(description);
    // Comparing the ordered lists checks the number of rows and that each description sits with
    // its own version.
    EXPECT_EQ(texts(*db, "SELECT description FROM tarvic_migrations ORDER BY version"), expected);
    // Versions are unique in the table, so 16 rows within 1 to 16 mean that each number occurs
    // exactly once.
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM tarvic_migrations WHERE version BETWEEN 1 AND 16"),
              16);
    // Filled by the database in its own date-time form.
    EXPECT_EQ(
        integer(*db,
                "SELECT COUNT(*) FROM tarvic_migrations WHERE applied_at GLOB "
                "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'"),
        16);
    // A new migration has to be reflected here, in the other literal counts and version lists, and
    // in both SCHEMA_STATEMENTS and DESCRIPTIONS.
    EXPECT_EQ(migrations::all().size(), 16u);
}

// Builds the schema twice, once through the runner and once by executing the statement table
// directly, and compares what SQLite recorded for each. This catches a migration whose SQL text
// drifted even if the resulting tables would behave the same.
TEST(Migrations, FreshSchemaIsTheOneTheStatementsGiveByteForByte) {
    TempDir dir;
    auto migrated = open_at(dir / "migrated.db");
    ASSERT_TRUE(migrated.ok()) << migrated.error().message();

    Database reference = open_unmigrated(dir / "reference.db");
    // The migrated file contains the bookkeeping table as well, so without this the reference
    // would lack one object and the lists would differ.
    exec(reference, BOOKKEEPING);
    // The order matters because later statements depend on earlier ones. Version 12 computes state
    // from resolved before dropping that column, and version 15 drops the index on remote_url
    // first, since SQLite refuses to drop a column that an index still uses.
    for (const SchemaStatement& statement : SCHEMA_STATEMENTS) exec(reference, statement.sql);

    std::vector<std::string> expected = texts(reference, SCHEMA_QUERY);
    // Guards the comparison below against passing on two empty or nearly empty lists.
    EXPECT_GT(expected.size(), 30u);
    EXPECT_EQ(texts(*migrated, SCHEMA_QUERY), expected);
}

TEST(Migrations, ReopeningAnUpToDateDatabaseChangesNothing) {
    // The inner scope ends the first handle before the file is opened again.
    TempDir dir;
    { ASSERT_TRUE(open_at(dir / "tarvic.db").ok()); }
    {
        Database db = open_unmigrated(dir / "tarvic.db");
        // Marks the existing rows with a value that the column default cannot produce. A row
        // written again by a later run would carry a date and time instead.
        exec(db, "UPDATE tarvic_migrations SET applied_at = 'before'");
    }
    // The recorded version is now 16, equal to the newest in the list, so there is nothing above
    // it to apply.
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM tarvic_migrations"), 16);
    // Together with the total above, this shows that no row was added and none replaced: 16 rows
    // exist and all 16 still carry the mark.
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM tarvic_migrations WHERE applied_at = 'before'"),
              16);
}

TEST(Migrations, UpgradeFromVersion11AppliesOnlyTheMissingOnes) {
    TempDir dir;
    // Version 11 is the last schema that still has comments.resolved. It also has
    // project_repositories.remote_url, so rows can be inserted whose values versions 12 and 14
    // must convert before those columns disappear.
    migrate_first(dir / "tarvic.db", 11);
    {
        Database db = open_unmigrated(dir / "tarvic.db");
        // Separates the 11 rows already present from those the upgrade will add.
        exec(db, "UPDATE tarvic_migrations SET applied_at = 'before'");
        // One comment for each branch of the CASE in version 12: c1 has resolved = 1, c2 has
        // resolved = 0.
        exec(db,
             "INSERT INTO comments (id, project_id, artifact_id, author, timestamp, resolved, "
             "comment_type, text) VALUES "
             "('c1', 'p', 'a', 'ann', '2025-01-01T00:00:00+00:00', 1, 'artifact-document', 'x'),"
             "('c2', 'p', 'a', 'ann', '2025-01-01T00:00:00+00:00', 0, 'artifact-document', 'y')");
        // Inserted before the repositories because their project_id references projects(id). The
        // nullable path is left out.
        exec(db, "INSERT INTO projects (id, tarvic_path, name) VALUES ('p', '/p', 'P')");
        // One repository without a remote and one with, the two cases that the UPDATE of version
        // 14 tells apart. The local paths differ because they are unique within a project.
        exec(db,
             "INSERT INTO project_repositories (project_id, remote_url, local_path) VALUES "
             "('p', '', '/a'), ('p', 'git@h:r', '/b')");
    }
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();
    // Rows without the mark were written by this open, so the list is exactly what the runner
    // applied.
    EXPECT_EQ(texts(*db,
                    "SELECT CAST(version AS TEXT) FROM tarvic_migrations "
                    "WHERE applied_at != 'before' ORDER BY version"),
              (std::vector<std::string>{"12", "13", "14", "15", "16"}));
    // c1 had resolved = 1 and becomes 'resolved'; c2 had 0 and takes the ELSE branch to 'open'.
    EXPECT_EQ(texts(*db, "SELECT id || ' ' || state FROM comments ORDER BY id"),
              (std::vector<std::string>{"c1 resolved", "c2 open"}));
    // The empty remote_url of /a sets local_only to 1, while /b keeps the column default of 0.
    // Version 15 then drops remote_url, so this flag is what remains of the distinction.
    EXPECT_EQ(texts(*db,
                    "SELECT local_path || ' ' || local_only FROM project_repositories "
                    "ORDER BY local_path"),
              (std::vector<std::string>{"/a 1", "/b 0"}));
    EXPECT_EQ(integer(*db,
                      "SELECT COUNT(*) FROM pragma_table_info('comments') "
                      "WHERE name IN ('resolved')"),
              0);
}

// Pending is decided by the highest recorded version, not by looking for each number. With 1 to 5
// and 7 recorded, the highest is 7, so the runner continues at 8 and version 6 stays out for good.
TEST(Migrations, AGapBelowTheHighestVersionIsNeverFilled) {
    TempDir dir;
    migrate_first(dir / "tarvic.db", 5);
    {
        Database db = open_unmigrated(dir / "tarvic.db");
        // Claims version 7 by hand and leaves 6 unrecorded. applied_at comes from the column
        // default.
        exec(db, "INSERT INTO tarvic_migrations (version, description) VALUES (7, 'seven')");
        // Adds the column that version 7 would have added, so that the table agrees with the row
        // just inserted.
        exec(db, "ALTER TABLE comments ADD COLUMN processing_by TEXT");
    }
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();
    // 6 is absent, while everything from 8 upwards was applied on top of the gap.
    EXPECT_EQ(recorded_versions(*db),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "8", "9", "10", "11", "12",
                                        "13", "14", "15", "16"}));
    // origin is the column that version 6 adds to comments. Its absence shows that the migration
    // did not run, rather than that it ran without being recorded.
    EXPECT_EQ(integer(*db,
                      "SELECT COUNT(*) FROM pragma_table_info('comments') "
                      "WHERE name = 'origin'"),
              0);
}

// Provokes an SQL error in the middle of an upgrade and checks both the reported error and the
// state of the file afterwards.
TEST(Migrations, AFailingMigrationIsRolledBackAndReported) {
    TempDir dir;
    migrate_first(dir / "tarvic.db", 2);
    {
        Database db = open_unmigrated(dir / "tarvic.db");
        // Takes the column name that the first ALTER of version 3 wants to add, so that statement
        // fails with a duplicate column error.
        exec(db, "ALTER TABLE comments ADD COLUMN dom_anchor_json TEXT");
    }
    auto db = open_at(dir / "tarvic.db");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), DbError::Kind::MigrationFailed);
    // The text is compared in full: the prefix of the error kind, the version with its
    // description, and at the end SQLite's own message. Rewording the description of version 3
    // therefore changes this expectation too.
    EXPECT_EQ(db.error().message(),
              "Migration failed: Migration v3 (Add dom_anchor_json and page_url columns for "
              "rendered page comments) failed: duplicate column name: dom_anchor_json");

    // Another open_at would run into the same error, so the file is inspected through the plain
    // open.
    Database raw = open_unmigrated(dir / "tarvic.db");
    // Version 3 has no row because the bookkeeping shares its transaction. No later version
    // appears either, so the run ended at the failure instead of skipping over it.
    EXPECT_EQ(recorded_versions(raw), (std::vector<std::string>{"1", "2"}));
    // Nothing of version 3 stays: its index was rolled back with it.
    EXPECT_EQ(integer(raw,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                      "'idx_comments_page_url'"),
              0);
}

TEST(Migrations, ProjectRowsOfTheFirstSchemaGetIdAndProjectDirectory) {
    TempDir dir;
    // In the version 1 schema the path is the primary key of projects, and neither id nor
    // tarvic_path exists.
    migrate_first(dir / "tarvic.db", 1);
    {
        Database db = open_unmigrated(dir / "tarvic.db");
        exec(db, "INSERT INTO projects (path, name, is_git_repo) VALUES ('/w/app', 'App', 1)");
    }
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();
    // The row is copied twice. Version 2 rebuilds the table and makes the id 'path:' || path,
    // giving path:/w/app; version 5 rebuilds it again and makes tarvic_path from path ||
    // '/.tarvic', giving /w/app/.tarvic. The path, name and flag pass through unchanged.
    EXPECT_EQ(texts(*db,
                    "SELECT id || ' ' || tarvic_path || ' ' || path || ' ' || name || ' ' || "
                    "is_git_repo FROM projects"),
              (std::vector<std::string>{"path:/w/app /w/app/.tarvic /w/app App 1"}));
}

// Opening succeeds even though the recorded version is above the newest known one, and nothing is
// written.
TEST(Migrations, ADatabaseOfANewerReleaseIsUsedUnchanged) {
    TempDir dir;
    {
        Database db = open_unmigrated(dir / "tarvic.db");
        // Creates the bookkeeping table alone, without any application table, so that a migration
        // run by mistake would be visible.
        exec(db, BOOKKEEPING);
        // 17 is one above the newest version in the list, so no entry counts as pending.
        exec(db, "INSERT INTO tarvic_migrations (version, description) VALUES (17, 'newer')");
    }
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_EQ(recorded_versions(*db), (std::vector<std::string>{"17"}));
    // Version 1 would have created comments. Only the recorded number counts, not which tables are
    // really there.
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'comments'"), 0);
}

}  // namespace
}  // namespace tarvic::db

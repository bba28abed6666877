// Tests of opening the per-user database: location, directory creation, connection settings,
// strict column reading and sharing the file between processes.
#include "db/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "db/test_util.h"

namespace tarvic::db {
namespace {

using testing::exec;
using testing::integer;
using testing::TempDir;
using testing::texts;

// Each test opens SQLite files in a temporary directory of its own, mostly through open_at, which
// also migrates, and then checks file modes, settings, messages or rows. Database::open is called
// directly where migration must stay out of the result. The last tests fork children that share
// one file with the parent and hold them at pipes: closing every write end of a pipe releases its
// reader. Children report through their exit status, since a failed expectation in a child would
// not reach the parent.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits: a directory's 040700 becomes 0700. Setuid, setgid and
    // sticky bits stay in, so an unexpected one fails the comparison.
    return st.st_mode & 07777;
}

TEST(Connection, OpenAtCreatesMissingDirectoriesPrivately) {
    TempDir dir;
    // Two levels are missing here, and both are checked, so a private leaf under a more open
    // parent would fail.
    std::filesystem::path file = dir / "data/com.tarvic.app/tarvic.db";
    auto db = open_at(file);
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_EQ(mode_of(dir / "data"), 0700u);
    EXPECT_EQ(mode_of(dir / "data/com.tarvic.app"), 0700u);
}

TEST(Connection, AnExistingDirectoryKeepsItsMode) {
    TempDir dir;
    // The mode given at creation depends on the umask, so it is set explicitly before open_at
    // runs.
    std::filesystem::create_directory(dir / "shared");
    ::chmod((dir / "shared").c_str(), 0755);
    ASSERT_TRUE(open_at(dir / "shared/tarvic.db").ok());
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
}

TEST(Connection, SettingsReadBackThroughTheConnection) {
    TempDir dir;
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok()) << db.error().message();
    // The journal mode is stored in the file, but the busy timeout and foreign keys belong to a
    // connection and can only be checked through this one.
    EXPECT_EQ(texts(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(integer(*db, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(integer(*db, "PRAGMA foreign_keys"), 1);
}

TEST(Connection, AFileWhereTheDirectoryShouldBeFails) {
    TempDir dir;
    // The temporary stream is closed at the end of the statement, leaving a regular file where
    // open_at needs a directory.
    std::ofstream(dir / "blocker") << "x";
    auto db = open_at(dir / "blocker/tarvic.db");
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().kind(), DbError::Kind::MigrationFailed);
    // Searching backwards from position 0 can match only at the start, so 0 means the message has
    // this prefix. The system's own reason after it is left open.
    EXPECT_EQ(
        db.error().message().rfind("Migration failed: Failed to create database directory: ", 0),
        0u)
        << db.error().message();
}

TEST(Connection, SqliteFailuresCarrySqlitesDescription) {
    TempDir dir;
    auto on_directory = Database::open(dir.path());
    ASSERT_FALSE(on_directory.ok());
    EXPECT_EQ(on_directory.error().message(), "SQLite error: unable to open database file");

    // The explicit length keeps the NUL and the "b" in the path. Passed on as a C string, it would
    // end early and name the file "a".
    auto with_nul = Database::open(std::string("a\0b", 3));
    ASSERT_FALSE(with_nul.ok());
    EXPECT_EQ(with_nul.error().kind(), DbError::Kind::Sqlite);
}

TEST(Connection, OpenUsesTheDataDirectory) {
    TempDir dir;
    // The value is copied because setenv may invalidate the pointer getenv returned. The flag
    // below tells an unset variable from an empty one, so each is restored as it was.
    std::string old_value = ::getenv("XDG_DATA_HOME") ? ::getenv("XDG_DATA_HOME") : "";
    bool had_value = ::getenv("XDG_DATA_HOME") != nullptr;
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    // Both calls run while the variable is changed, but their results are asserted only after it
    // is restored: a failing ASSERT returns at once and would leave the change to later tests.
    auto location = global_db_dir();
    auto db = open();
    if (had_value) {
        ::setenv("XDG_DATA_HOME", old_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(location.ok()) << location.error().message();
    EXPECT_EQ(*location, dir / "xdg/com.tarvic.app");
    ASSERT_TRUE(db.ok()) << db.error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "xdg/com.tarvic.app/tarvic.db"));
    EXPECT_EQ(mode_of(dir / "xdg/com.tarvic.app"), 0700u);
}

TEST(Connection, ColumnsOfAnotherTypeAreErrors) {
    TempDir dir;
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok());
    // One column for each of four storage classes; the aliases are there because the error
    // messages quote the column name.
    auto statement = Statement::prepare(*db, "SELECT NULL AS n, 5 AS five, 'x' AS t, x'00' AS b");
    ASSERT_TRUE(statement.ok());
    ASSERT_TRUE(statement->bind_all({}).ok());
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(statement->text(0).error().message(),
              "SQLite error: Invalid column type Null at index: 0, name: n");
    EXPECT_EQ(statement->text(1).error().message(),
              "SQLite error: Invalid column type Integer at index: 1, name: five");
    EXPECT_EQ(statement->integer(2).error().message(),
              "SQLite error: Invalid column type Text at index: 2, name: t");
    EXPECT_EQ(statement->optional_text(3).error().message(),
              "SQLite error: Invalid column type Blob at index: 3, name: b");
    // Column 0 failed as text above, but here NULL is a valid answer. No step lies between, so the
    // statement is still on the same row.
    EXPECT_FALSE(statement->optional_text(0)->has_value());
    EXPECT_EQ(*statement->integer(1), 5);
}

TEST(Connection, TablesAreToldFromOtherSchemaObjectsAndMissingNames) {
    TempDir dir;
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok());
    // SQLite names the indexes it makes for PRIMARY KEY and UNIQUE constraints
    // sqlite_autoindex_..., so finding a name in the schema is not enough to call it a table.
    const std::pair<const char*, bool> cases[] = {
        {"tarvic_migrations", true},
        {"projects", true},
        {"idx_sessions_status", false},
        {"sqlite_autoindex_projects_1", false},
        {"nothing", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(db->has_table(name), expected) << name;
}

TEST(Connection, ParametersMustMatchTheStatement) {
    TempDir dir;
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok());
    // SQLite treats an unbound parameter as NULL, and "id = NULL" matches no row, so without the
    // count check this update would succeed and change nothing.
    auto result = execute(*db, "UPDATE comments SET text = ?1 WHERE id = ?2", {"x"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "SQLite error: Wrong number of parameters passed to query. Got 1, needed 2");
}

TEST(Connection, BoundTextIsNeverReadAsSql) {
    TempDir dir;
    auto db = open_at(dir / "tarvic.db");
    ASSERT_TRUE(db.ok());
    // Pasted into the SQL, the quote and parenthesis would end the value and start a second
    // statement. Bound, the text must come back unchanged and the table must remain.
    std::string hostile = "x'); DROP TABLE comments; --";
    auto result = execute(*db, "INSERT INTO projects (id, tarvic_path, name) VALUES (?1, ?2, ?3)",
                          {hostile, "/p", "P"});
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(texts(*db, "SELECT id FROM projects"), std::vector<std::string>{hostile});
    EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'comments'"), 1);
}

TEST(Connection, ClosingLeavesEveryCommittedChangeInTheDatabaseFile) {
    // The log is kept on disk between connections, but its pages are copied into the database
    // file when the last connection closes: a copy of that file alone (a backup, a sync) is whole.
    TempDir dir;
    {
        auto db = open_at(dir / "tarvic.db");
        ASSERT_TRUE(db.ok()) << db.error().message();
        exec(*db, "INSERT INTO projects (id, tarvic_path, name) VALUES ('kept', '/k', 'K')");
    }
    // Nothing is left in the log for the next connection to read again.
    EXPECT_EQ(std::filesystem::file_size(dir / "tarvic.db-wal"), 0u);
    std::filesystem::create_directory(dir / "copy");
    std::filesystem::copy_file(dir / "tarvic.db", dir / "copy/tarvic.db");
    // Database::open does not migrate, so the 16 migration rows below can only come from the
    // copied file.
    auto copy = Database::open(dir / "copy/tarvic.db");
    ASSERT_TRUE(copy.ok()) << copy.error().message();
    EXPECT_EQ(texts(*copy, "SELECT id FROM projects"), std::vector<std::string>{"kept"});
    EXPECT_EQ(integer(*copy, "SELECT COUNT(*) FROM tarvic_migrations"), 16);
}

// --- Two processes on one file ---

// A child process running `body`; its exit status is 0 when body returns true.
pid_t fork_child(const std::function<bool()>& body) {
    pid_t pid = ::fork();
    // _exit skips exit handlers and the flushing of stdio buffers copied from the parent, and
    // keeps the child from running on into the remaining tests.
    if (pid == 0) ::_exit(body() ? 0 : 1);
    return pid;
}

// Waits up to a minute for the child; kills it after that. Returns its exit status, or -1.
int wait_child(pid_t pid) {
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A child ended by a signal has no exit status and gives -1, which no real status (0 to
        // 255) can equal.
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Blocks until the other end of the pipe is closed or written to (bounded by a minute).
void wait_on(int fd) {
    // Closing the last write end is reported as POLLHUP, which poll delivers even though only
    // POLLIN is requested.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 60000);
}

bool report(const DbError& error) {
    std::fprintf(stderr, "%s\n", error.message().c_str());
    return false;
}

TEST(Connection, TwoProcessesOpeningAFreshDatabaseAtOnceBothSucceed) {
    TempDir dir;
    // Every round uses a new file name, so creation and migration are raced again each time.
    for (int round = 0; round < 5; ++round) {
        std::filesystem::path file = dir / ("round" + std::to_string(round) + ".db");
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        auto opener = [&] {
            ::close(gate[1]);
            // The child closes its inherited write end first; while it held that copy open, the
            // parent's close could not release it.
            wait_on(gate[0]);
            auto db = open_at(file);
            return db.ok() ? true : report(db.error());
        };
        pid_t first = fork_child(opener);
        pid_t second = fork_child(opener);
        ::close(gate[0]);
        ::close(gate[1]);  // both children start now
        EXPECT_EQ(wait_child(first), 0) << "round " << round;
        EXPECT_EQ(wait_child(second), 0) << "round " << round;

        auto db = open_at(file);
        ASSERT_TRUE(db.ok());
        EXPECT_EQ(integer(*db, "SELECT COUNT(*) FROM tarvic_migrations"), 16);
    }
}

TEST(Connection, AWriteWaitsForAnotherProcesssWriteTransaction) {
    TempDir dir;
    std::filesystem::path file = dir / "tarvic.db";
    // The temporary connection closes at the end of this statement, leaving a migrated file and
    // nothing open at the fork.
    ASSERT_TRUE(open_at(file).ok());
    // The child is forked while this process has no connection open, so it shares no SQLite
    // state with the parent; the parent's connection exists before the child takes the lock.
    int go[2];
    int locked[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(locked), 0);
    pid_t holder = fork_child([&] {
        ::close(go[1]);
        ::close(locked[0]);
        wait_on(go[0]);
        auto db = open_at(file);
        if (!db) return report(db.error());
        // BEGIN IMMEDIATE takes the write lock at once, so the lock is held before the parent is
        // signalled.
        if (auto r =
                db->execute_batch("BEGIN IMMEDIATE; INSERT INTO projects (id, tarvic_path, name) "
                                  "VALUES ('held', '/h', 'H');");
            !r) {
            return report(r.error());
        }
        ::close(locked[1]);
        // Two seconds is well inside the 5000 ms busy timeout, so the parent's insert waits and
        // then succeeds; a hold beyond the timeout would make it fail.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        auto commit = db->execute_batch("COMMIT");
        return commit.ok() ? true : report(commit.error());
    });
    ::close(go[0]);
    ::close(locked[1]);
    auto db = open_at(file);
    ASSERT_TRUE(db.ok()) << db.error().message();
    ::close(go[1]);
    // This also returns if the child fails early, since its exit closes the pipe; the exit status
    // check below then shows the failure.
    wait_on(locked[0]);
    ::close(locked[0]);

    auto written = execute(*db, "INSERT INTO projects (id, tarvic_path, name) VALUES (?1, ?2, ?3)",
                           {"waiter", "/w", "W"});
    EXPECT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(wait_child(holder), 0);
    EXPECT_EQ(texts(*db, "SELECT id FROM projects ORDER BY id"),
              (std::vector<std::string>{"held", "waiter"}));
}

}  // namespace
}  // namespace tarvic::db

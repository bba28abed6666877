// How discovery's failures read on the command line, and the one database connection of a
// command.
#include "commands/context.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "db/comment_test_util.h"
#include "db/discovery.h"
#include "fs/error.h"
#include "git/workflow/context.h"

namespace tarvic::commands {
namespace {

// The first tests check the translation of errors and artifact ids as plain tables of input and
// expected text. The CommandConnection tests use a real project directory and database in a
// temporary place, and look at the connection itself: its address, its count of changes, and weak
// pointers that tell whether it is still open. For the closing test it matters who holds a share
// of the database, so helpers must let go of theirs before the check.
TEST(Context, DiscoveryErrorsKeepTheirTextUnderTheCommandLinesKinds) {
    using db::DiscoveryError;
    struct Case {
        DiscoveryError error;
        std::string message;
    } cases[] = {
        {DiscoveryError::project_not_found(),
         "No Tarvic project found. No project in the Tarvic database is linked to the current "
         "directory or any parent."},
        {DiscoveryError::database("Failed to open database: SQLite error: x"),
         "Database error: Failed to open database: SQLite error: x"},
        {DiscoveryError::config("No 'id' field in project.yaml"),
         "Parse error: No 'id' field in project.yaml"},
        {DiscoveryError::io("Permission denied"), "I/O error: Permission denied"},
    };
    for (const Case& c : cases) EXPECT_EQ(from_discovery_error(c.error).message(), c.message);
}

// One row for each kind the mapping handles. The glob and configuration rows show that several
// store kinds end under the same "Parse error: " prefix.
TEST(Context, StoreErrorsKeepTheirTextWithoutTheirOwnPrefix) {
    using fs::FsError;
    struct Case {
        FsError error;
        std::string message;
    } cases[] = {
        {FsError::project_not_found(),
         "No Tarvic project found. No project in the Tarvic database is linked to the current "
         "directory or any parent."},
        {FsError::artifact_not_found("TRV-1"),
         "Artifact 'TRV-1' not found. Check the ID and try again."},
        {FsError::io("Permission denied"), "I/O error: Permission denied"},
        {FsError::parse("bad"), "Parse error: bad"},
        {FsError::invalid_glob("unclosed ["), "Parse error: unclosed ["},
        {FsError::database("locked"), "Database error: locked"},
        {FsError::config("no id"), "Parse error: no id"},
    };
    for (const Case& c : cases) EXPECT_EQ(from_fs_error(c.error).message(), c.message);
}

TEST(Context, ContextErrorsAreParseErrorsWithTheirWholeSentence) {
    // The expected text is built from the error's own message, so the test pins the prefix and not
    // the wording.
    const git::ContextError error = git::ContextError::foreign_worktree("/a", "/b");
    EXPECT_EQ(from_context_error(error).message(), "Parse error: " + error.message());
}

TEST(Context, GitArtifactIdsThatCannotNameAFolderAndABranchAreRefused) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    // With an id given, the directory does not have to belong to a project, so the temporary
    // directory will do.
    const auto resolved = resolve_git_artifact_id(std::string("DEMO-1"), dir, dir);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(*resolved, "DEMO-1");
    // Separators, the two dot names and a line break: each would name another folder than intended
    // or make an invalid branch name.
    for (const char* id : {"../x", "a/b", ".", "a\\b", "..", "x\ny"}) {
        const auto refused = resolve_git_artifact_id(std::string(id), dir, dir);
        ASSERT_FALSE(refused.ok()) << id;
        EXPECT_EQ(refused.error().kind(), CliError::Kind::Parse) << id;
        // payload() is the text without the kind's prefix, unlike message().
        EXPECT_TRUE(refused.error().payload().starts_with("Invalid artifact ID \"")) << id;
    }
}

// A project directory and the per-user data directory in a temporary directory, XDG_DATA_HOME
// pointing there for the test's length.
class CommandConnection : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        // Copied into a string, because the pointer from getenv may no longer be valid after the
        // setenv below.
        m_saved = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
        m_dir.write("project/project.yaml", "id: demo\nalias: DEMO\n");
        // The database made and migrated once, so that the connections of a test only read
        // until they write.
        Connection setup;
        ASSERT_TRUE(setup.get().ok());
    }
    void TearDown() override {
        // A variable that was not set is removed again, since an empty value is not the same as
        // none.
        m_saved ? ::setenv("XDG_DATA_HOME", m_saved->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    }

    // Naming the project explicitly keeps the tests independent of the directory they are run
    // from.
    std::optional<std::filesystem::path> project() const { return m_dir / "project"; }
    std::uintmax_t log_size() const {
        std::error_code error;
        // With an error_code a missing file does not throw but gives the largest possible value,
        // so a size of 0 means that the log is there and empty.
        return std::filesystem::file_size(m_dir / "data/com.tarvic.app/tarvic.db-wal", error);
    }

    // A thread on DEMO-1 added through the comment store of `connection`.
    void add_comment(Connection& connection) const {
        // The store is local so that its share of the database ends with this function; otherwise
        // close_if_written() could not close the connection.
        auto store = load_comment_provider(project(), connection);
        ASSERT_TRUE(store.ok()) << store.error().message();
        const CommentThread thread =
            db::testing::make_thread("c1", "DEMO-1", "ann", db::testing::at(9));
        ASSERT_TRUE(store->add_comment(thread).ok());
    }

    ::tarvic::testing::TempDir m_dir{"connection"};
    std::optional<std::string> m_saved;
};

TEST_F(CommandConnection, DiscoveryAndTheCommentStoreOfOneCommandShareOneConnection) {
    Connection connection;
    auto store = load_provider(project(), connection);
    ASSERT_TRUE(store.ok()) << store.error().message();
    const std::shared_ptr<db::Database> opened = *connection.get();
    // Loading the project only reads, so the count is still 0 and the single change seen below
    // comes from the added thread.
    EXPECT_EQ(opened->total_changes(), 0u);
    add_comment(connection);
    // Comparing addresses shows that the comment store did not make the Connection open a second
    // database.
    EXPECT_EQ(connection.get()->get(), opened.get());
    EXPECT_EQ(opened->total_changes(), 1u);
}

TEST_F(CommandConnection, OnlyAConnectionThatWroteIsClosedBeforeTheExit) {
    Connection reader;
    ASSERT_TRUE(discover(project(), reader).ok());
    // A weak pointer watches the database without keeping it open; a shared one would make the
    // check meaningless.
    std::weak_ptr<db::Database> read_through = *reader.get();
    reader.close_if_written();
    EXPECT_FALSE(read_through.expired());

    Connection writer;
    add_comment(writer);
    std::weak_ptr<db::Database> written_through = *writer.get();
    // Drops the reader's connection, which is still open. SQLite checkpoints the log at a close
    // only when no other connection is left, so the writer must be the last.
    reader = Connection();
    EXPECT_GT(log_size(), 0u);
    writer.close_if_written();
    EXPECT_TRUE(written_through.expired());
    // The last connection's close checkpointed the log and cut it.
    EXPECT_EQ(log_size(), 0u);
}

}  // namespace
}  // namespace tarvic::commands

// How discovery's failures read on the command line.
#include "commands/context.h"

#include <gtest/gtest.h>

#include "db/discovery.h"
#include "fs/error.h"
#include "git/context.h"

namespace tarvic::commands {
namespace {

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
    const git::ContextError error = git::ContextError::foreign_worktree("/a", "/b");
    EXPECT_EQ(from_context_error(error).message(), "Parse error: " + error.message());
}

TEST(Context, GitArtifactIdsThatCannotNameAFolderAndABranchAreRefused) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const auto resolved = resolve_git_artifact_id(std::string("DEMO-1"), dir, dir);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(*resolved, "DEMO-1");
    for (const char* id : {"../x", "a/b", ".", "a\\b", "..", "x\ny"}) {
        const auto refused = resolve_git_artifact_id(std::string(id), dir, dir);
        ASSERT_FALSE(refused.ok()) << id;
        EXPECT_EQ(refused.error().kind(), CliError::Kind::Parse) << id;
        EXPECT_TRUE(refused.error().payload().starts_with("Invalid artifact ID \"")) << id;
    }
}

}  // namespace
}  // namespace tarvic::commands

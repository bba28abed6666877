// The active-worktree check on real repositories: worktree folder, branch, no repository.
#include "git/worktree.h"

#include <gtest/gtest.h>

#include <fstream>

#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// The steps build on each other: each changes the state the one before left, so their order
// matters.
TEST(ActiveWorktree, ALinkedWorktreeOrTheBranchAlone) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());

    // This makes both the folder and the branch; the check is already satisfied by the folder.
    sandbox.git(root, "worktree add -q -b artifact/TRV-abc123 .worktrees/TRV-abc123");
    EXPECT_TRUE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());

    // The worktree removed, the branch left: still being worked on.
    sandbox.git(root, "worktree remove .worktrees/TRV-abc123");
    // With the folder gone, the next answer can only come from the branch.
    ASSERT_FALSE(std::filesystem::exists(root / ".worktrees" / "TRV-abc123"));
    EXPECT_TRUE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());

    // git refuses to delete a branch that is checked out in a worktree, so the worktree has to be
    // removed first.
    sandbox.git(root, "branch -q -D artifact/TRV-abc123");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV-abc123").value());
}

TEST(ActiveWorktree, TheFolderAloneCountsEvenWithoutARepository) {
    Sandbox sandbox;
    const auto root = sandbox / "plain";
    std::filesystem::create_directories(root / ".worktrees");
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV-1").value());
    // The temporary stream is closed at the end of the statement, so the file is in place before
    // the check runs.
    std::ofstream(root / ".worktrees" / "TRV-1") << "a file is an entry too";
    EXPECT_TRUE(worktree::artifact_has_active_worktree(root, "TRV-1").value());
}

TEST(ActiveWorktree, AnIdThatIsNoValidBranchNameHasNoBranch) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    // A tilde and a space are not allowed in git reference names; the lookup has to answer false
    // here, not fail.
    EXPECT_FALSE(worktree::artifact_has_active_worktree(root, "TRV~1 x").value());
}

TEST(ActiveWorktree, ABrokenRepositoryIsAnError) {
    Sandbox sandbox;
    const auto root = sandbox.make_repository("app");
    // A repository format this library does not know cannot be opened.
    sandbox.git(root, "config core.repositoryformatversion 99");
    // No folder exists for TRV-1, so the check goes on to open the repository; with one it would
    // return true and never meet the error.
    auto active = worktree::artifact_has_active_worktree(root, "TRV-1");
    ASSERT_FALSE(active.ok());
    EXPECT_EQ(active.error(), "Failed to open repository at " + root.string() +
                                  ": unsupported repository version 99; only versions up to 1 are "
                                  "supported; class=Repository (6)");
}

}  // namespace
}  // namespace tarvic::git

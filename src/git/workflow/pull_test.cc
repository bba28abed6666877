// Pulling after a fetch against a real bare origin: up to date, fast-forward (with local work kept
// or refused), diverged branches with ff-only and with rebase, a conflict that pauses the rebase,
// and the refusals of a dirty tree and of a branch that is not checked out.
#include "git/workflow/pull.h"

#include <gtest/gtest.h>

#include "git/fetch/origin_fixture.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using testing::OriginTest;
using testing::read_file;

// Runs the whole pull, fetch included, against real repositories on disk and checks the answer
// together with what the pull left behind. A test arranges histories with publish_branch,
// push_from_other and local commits in app, adds uncommitted work where the case needs it, then
// calls pull_app once. The pull does its own fetch, so no test fetches first. Refusals are checked
// on the branch tip and the files as well as on the error, since a pull that fails after moving
// something would still return the right message.
class PullTest : public OriginTest {
  protected:
    // The default turns rebase on, unlike PullOptions itself. An argument replaces the whole
    // struct, so {.ff_only = true} runs with rebase false. The repository is opened anew for each
    // call and lives until the pull returns.
    Result<PullOutcome, GitRemoteError> pull_app(PullOptions options = {.rebase = true}) {
        return pull::pull(*repo::open(app), "origin", BRANCH, options, std::nullopt);
    }
    // Git keeps the state of a stopped rebase in this directory, so its presence tells a paused
    // rebase from a finished or refused one.
    bool rebase_in_progress() { return std::filesystem::exists(app / ".git" / "rebase-merge"); }
};

TEST_F(PullTest, AnEqualBranchIsUpToDateAndNothingIsWritten) {
    publish_branch();
    // Equal tips would not reveal a needless write of the same id. The full reflog would, as one
    // more line.
    const std::string before =
        sandbox.git_output(app, "reflog show --format=%H " + std::string(BRANCH));
    auto pulled = pull_app();
    ASSERT_TRUE(pulled.ok()) << pulled.error().debug_form();
    // The tip is left out here and the defaulted comparison covers it, so this also requires that
    // no tip is reported.
    EXPECT_EQ(*pulled, (PullOutcome{0, true}));
    EXPECT_EQ(sandbox.git_output(app, "reflog show --format=%H " + std::string(BRANCH)), before);
}

TEST_F(PullTest, ABranchBehindFastForwardsAndKeepsLocalWork) {
    publish_branch();
    push_from_other("a.txt", "a\n", "a");
    push_from_other("b.txt", "b\n", "b");
    push_from_other("c.txt", "c\n", "c");
    // Work that is not committed: a tracked file the remote does not touch, and an untracked one.
    const std::string dirty = "local edit\n\x01 bytes\r\n";
    // The control byte and the mix of line endings would expose a checkout that rewrote or
    // normalised the file instead of leaving it alone.
    testing::Sandbox::write_file(app / "README.md", dirty);
    testing::Sandbox::write_file(app / "notes.txt", "untracked\n");

    auto pulled = pull_app();
    ASSERT_TRUE(pulled.ok()) << pulled.error().debug_form();
    EXPECT_EQ(*pulled, (PullOutcome{3, false, ObjectId::from_hex(rev(other, BRANCH))}));
    EXPECT_EQ(rev(app, BRANCH), rev(other, BRANCH));
    EXPECT_EQ(sandbox.git_output(app, "reflog show -1 --format=%gs " + std::string(BRANCH)),
              "pull: fast-forward");
    EXPECT_EQ(read_file(app / "c.txt"), "c\n");
    EXPECT_EQ(read_file(app / "README.md"), dirty);
    EXPECT_EQ(read_file(app / "notes.txt"), "untracked\n");
    // The index follows the new tip: only the local edit is a change.
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), " M README.md\n?? notes.txt");
}

TEST_F(PullTest, AFastForwardThatWouldOverwriteLocalWorkIsRefused) {
    publish_branch();
    push_from_other("feature.txt", "theirs\n", "theirs");
    // The incoming commit writes the same path with other text, so the checkout cannot both reach
    // the new tip and keep this file.
    testing::Sandbox::write_file(app / "feature.txt", "mine, not committed\n");
    const std::string tip = rev(app, BRANCH);

    auto pulled = pull_app();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), GitRemoteError::unknown(std::string(pull::UNCOMMITTED_MESSAGE)));
    // The branch must not move ahead of a checkout that fails, or the local text would show up as
    // a change against a tip never checked out.
    EXPECT_EQ(rev(app, BRANCH), tip);
    EXPECT_EQ(read_file(app / "feature.txt"), "mine, not committed\n");
}

TEST_F(PullTest, DivergedBranchesWithFastForwardOnlyChangeNothing) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    const std::string tip = rev(app, BRANCH);
    auto pulled = pull_app({.ff_only = true});
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(),
              GitRemoteError::unknown("Cannot fast-forward: branches have diverged"));
    EXPECT_EQ(rev(app, BRANCH), tip);
}

TEST_F(PullTest, DivergedBranchesRebaseSkippingAChangeAlreadyUpstream) {
    publish_branch();
    push_from_other("same.txt", "same\n", "same change, theirs");
    push_from_other("theirs.txt", "t\n", "theirs");
    // Both local commits count as rebase operations, so new_commits is 2, although this one adds
    // nothing on top of theirs and only the next yields a commit.
    sandbox.commit_file(app, "same.txt", "same\n", "same change, mine");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");

    auto pulled = pull_app();
    ASSERT_TRUE(pulled.ok()) << pulled.error().debug_form();
    // The tip the pull answers is the last commit it made, where the branch now stands.
    EXPECT_EQ(*pulled, (PullOutcome{2, false, ObjectId::from_hex(rev(app, BRANCH))}));
    // Only "mine" is left on top of their tip.
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s " + rev(other, BRANCH) + "..HEAD"), "mine");
    EXPECT_EQ(read_file(app / "theirs.txt"), "t\n");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
    EXPECT_FALSE(rebase_in_progress());
    // The branch moved once, to the last replayed commit.
    EXPECT_EQ(sandbox.git_output(app, "reflog show -1 --format=%gs " + std::string(BRANCH)),
              "rebase finished: refs/heads/" + std::string(BRANCH) + " onto " + rev(other, BRANCH));
}

TEST_F(PullTest, AConflictInTheSecondOfThreeOperationsPausesTheRebase) {
    publish_branch();
    push_from_other("shared.txt", "one\nTHEIRS\nthree\n", "theirs");
    sandbox.commit_file(app, "a.txt", "a\n", "first of mine");
    sandbox.commit_file(app, "shared.txt", "one\nMINE\nthree\n", "second of mine");
    sandbox.commit_file(app, "b.txt", "b\n", "third of mine");

    auto pulled = pull_app();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), GitRemoteError::conflicts());
    EXPECT_EQ(pulled.error().debug_form(),
              "Conflicts { step: None, total_steps: None, commit_summary: None }");
    ASSERT_TRUE(rebase_in_progress());
    // Steps count from 1: a.txt was replayed as step 1, shared.txt stopped step 2, and b.txt is
    // still to come as step 3.
    EXPECT_EQ(read_file(app / ".git" / "rebase-merge" / "msgnum"), "2\n");
    EXPECT_EQ(read_file(app / ".git" / "rebase-merge" / "end"), "3\n");
    EXPECT_NE(read_file(app / "shared.txt").find("<<<<<<<"), std::string::npos);
    // Markers in the file are not enough; the index must also hold the path as unmerged for git to
    // treat it as a conflict.
    EXPECT_EQ(sandbox.git_output(app, "diff --name-only --diff-filter=U"), "shared.txt");
}

TEST_F(PullTest, ARebaseRefusesUncommittedWork) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    const std::string tip = rev(app, BRANCH);
    // Neither side's commit touches README.md, so a fast-forward would have kept this edit. A
    // rebase needs a clean tree and refuses regardless of the path.
    testing::Sandbox::write_file(app / "README.md", "dirty\n");

    auto pulled = pull_app();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error().debug_form(),
              "Unknown { message: \"Cannot pull: you have uncommitted changes. Please commit them "
              "first.\" }");
    EXPECT_EQ(rev(app, BRANCH), tip);
    EXPECT_EQ(read_file(app / "README.md"), "dirty\n");
    EXPECT_FALSE(rebase_in_progress());
}

TEST_F(PullTest, OnlyTheCheckedOutBranchIsPulled) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.git(app, "checkout -q main");
    // With the tree dirty as well, the expected message shows that the wrong branch is reported
    // ahead of uncommitted work.
    testing::Sandbox::write_file(app / "README.md", "dirty on main\n");
    const std::string tip = rev(app, BRANCH);

    auto pulled = pull_app();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(),
              GitRemoteError::unknown("Cannot pull: the current branch is 'main', not "
                                      "'artifact/TRV-abc123'."));
    EXPECT_EQ(rev(app, BRANCH), tip);
    EXPECT_EQ(read_file(app / "README.md"), "dirty on main\n");
}

TEST_F(PullTest, AMissingRemoteIsNoRemote) {
    // Git drops the remote's tracking branches along with it, so no earlier fetch is left to pull
    // from.
    sandbox.git(app, "remote remove origin");
    auto pulled = pull_app();
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error(), GitRemoteError::no_remote());
}

}  // namespace
}  // namespace tarvic::git

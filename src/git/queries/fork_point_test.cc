// The default-branch guess and the fork-point reference on real repositories.
#include "git/queries/fork_point.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/base_branch.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// Builds small repositories with git commands and checks what the library then reads from them.
// The first tests settle which branch is guessed as the default when several candidates exist; the
// rest write fork points, read them back and derive anchors from them. This helper opens the
// repository anew on each call, after the git commands before it have changed the references.
std::optional<std::string> detected(const std::filesystem::path& dir) {
    return base_branch::detect_base_branch(*repo::open(dir));
}

TEST(DetectBaseBranch, OriginHeadFirst) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    // Gives origin a second branch, so that its HEAD can name something other than main. The local
    // main still exists, so the answer "develop" shows that origin's HEAD wins over it.
    sandbox.git(dir, "push -q origin main:develop");
    sandbox.git(dir, "fetch -q origin");
    sandbox.git(dir, "symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/develop");
    EXPECT_EQ(detected(dir), "develop");
    // A symbolic origin HEAD outside origin's namespace is passed over.
    sandbox.git(dir, "symbolic-ref refs/remotes/origin/HEAD refs/heads/main");
    EXPECT_EQ(detected(dir), "main");
}

TEST(DetectBaseBranch, LocalCandidatesThenOrigins) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "branch develop");
    // The rename takes HEAD along to master. With develop present too, the answer shows that
    // master is preferred.
    sandbox.git(dir, "branch -q -m main master");
    EXPECT_EQ(detected(dir), "master");

    // Git refuses to delete the branch that is checked out, so HEAD leaves master first. The
    // remaining "work" is no candidate name, hence no answer.
    sandbox.git(dir, "checkout -q -b work");
    sandbox.git(dir, "branch -q -D master develop");
    EXPECT_EQ(detected(dir), std::nullopt);

    // Makes the remote-tracking reference directly, without a push or a fetch.
    sandbox.git(dir, "update-ref refs/remotes/origin/trunk HEAD");
    EXPECT_EQ(detected(dir), "trunk");
    EXPECT_EQ(base_branch::detect_base_branch_from_path(dir), "trunk");
    // A path that holds no repository gives no answer rather than a failure.
    EXPECT_EQ(base_branch::detect_base_branch_from_path(sandbox / "missing"), std::nullopt);
}

TEST(ForkPoint, WrittenTwiceKeepsTheLatestAndBothReflogEntries) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::string first = sandbox.rev(dir, "HEAD");
    sandbox.commit_file(dir, "a.txt", "a\n", "a");
    const std::string second = sandbox.rev(dir, "HEAD");
    auto repository = repo::open(dir);
    EXPECT_EQ(fork_point::read_fork_point(*repository, "TRV-abc123"), std::nullopt);

    ASSERT_TRUE(fork_point::write_fork_point(*repository, "TRV-abc123",
                                             *repo::resolve_commit(*repository, first))
                    .ok());
    ASSERT_TRUE(fork_point::write_fork_point(*repository, "TRV-abc123",
                                             *repo::resolve_commit(*repository, second))
                    .ok());
    EXPECT_EQ(fork_point::read_fork_point(*repository, "TRV-abc123")->hex(), second);
    // One line for each write, with the same message both times. The reference lies outside
    // refs/heads, so the entries depend on the write ensuring the log before it moves the
    // reference.
    EXPECT_EQ(sandbox.git_output(dir, "reflog show --format=%gs refs/tarvic/fork-point/TRV-abc123"),
              "tarvic: record fork-point\ntarvic: record fork-point");
}

TEST(ForkPoint, SharedWithTheWorktrees) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // The new branch starts at main's commit, which is why the value read at the end is compared
    // with main.
    sandbox.git(dir, "worktree add -q -b artifact/TRV-abc123 .worktrees/TRV-abc123");
    const auto worktree = dir / ".worktrees" / "TRV-abc123";
    auto in_worktree = repo::open(worktree);
    ASSERT_TRUE(fork_point::write_fork_point(*in_worktree, "TRV-abc123",
                                             *repo::resolve_commit(*in_worktree, "HEAD"))
                    .ok());
    // Written through the worktree and read through the main checkout: both see the same
    // reference.
    EXPECT_EQ(fork_point::read_fork_point(*repo::open(dir), "TRV-abc123")->hex(),
              sandbox.rev(dir, "main"));
}

TEST(ForkPoint, RefusedIdsWriteNothing) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    auto repository = repo::open(dir);
    const ObjectId head = *repo::resolve_commit(*repository, "HEAD");
    // Two dots, a separator inside the id, a path climbing towards another reference, and an empty
    // id.
    for (const char* id : {"..", "a/b", "../../heads/main", ""}) {
        auto written = fork_point::write_fork_point(*repository, id, head);
        ASSERT_FALSE(written.ok()) << id;
        EXPECT_TRUE(written.error().message.starts_with("Invalid artifact ID ")) << id;
        EXPECT_EQ(fork_point::read_fork_point(*repository, id), std::nullopt) << id;
    }
    // After four refused writes, main is still the sole reference in the repository.
    EXPECT_EQ(sandbox.git_output(dir, "for-each-ref '--format=%(refname)'"), "refs/heads/main");
}

TEST(OwnWorkAnchor, TheForkPointUntilARebaseMovesIt) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b artifact/TRV-abc123");
    const std::string fork = sandbox.rev(dir, "HEAD");
    sandbox.commit_file(dir, "work.txt", "w\n", "own work");
    auto repository = repo::open(dir);
    // The branch has a commit of its own by now, but without a recorded fork point there is no
    // anchor.
    EXPECT_EQ(fork_point::own_work_anchor(*repository, "TRV-abc123", "artifact/TRV-abc123"),
              std::nullopt);
    ASSERT_TRUE(fork_point::write_fork_point(*repository, "TRV-abc123",
                                             *repo::resolve_commit(*repository, fork))
                    .ok());
    EXPECT_EQ(fork_point::own_work_anchor(*repository, "TRV-abc123", "artifact/TRV-abc123")->hex(),
              fork);
    // A branch name that does not resolve: computed from HEAD.
    EXPECT_EQ(fork_point::own_work_anchor(*repository, "TRV-abc123", "gone")->hex(), fork);

    // Rebased onto a base that moved: where the branch and the old fork point meet.
    sandbox.git(dir, "checkout -q main");
    // This commit goes on top of the fork point, so after the rebase the line is fork, "base
    // moves", "own work". The fork point is still an ancestor of the new tip, and the anchor
    // therefore stays where it was.
    sandbox.commit_file(dir, "base.txt", "b\n", "base moves");
    sandbox.git(dir, "checkout -q artifact/TRV-abc123");
    sandbox.git(dir, "rebase -q main");
    EXPECT_EQ(
        fork_point::own_work_anchor(*repo::open(dir), "TRV-abc123", "artifact/TRV-abc123")->hex(),
        fork);
    // An orphan branch starts a history without parents. As "gone" does not resolve, HEAD's commit
    // "lonely" is the tip; it shares nothing with the fork point, so there is no merge base and no
    // anchor.
    sandbox.git(dir, "checkout -q --orphan lonely");
    sandbox.git(dir, "commit -q -m lonely");
    EXPECT_EQ(fork_point::own_work_anchor(*repo::open(dir), "TRV-abc123", "gone"), std::nullopt);
}

}  // namespace
}  // namespace tarvic::git

// Branch counts against the base and origin, the tip summary, existence tests and the conflict
// test, on real repositories with a bare origin.
#include "git/queries/branch.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::branch {
namespace {

using testing::Sandbox;

constexpr const char* BRANCH = "artifact/TRV-abc123";

// main pushed to origin; the artifact branch with `own` commits of its own off main's first
// commit; main then `ahead` commits further.
std::filesystem::path diverged(Sandbox& sandbox, int own, int ahead) {
    // The merge base stays at the commit main had before the loops, because the branch is created
    // first and main only moves on after `checkout -q main`. The file names differ on the two
    // sides (`own0.txt`, `main0.txt`), so the two histories never touch the same file.
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    for (int i = 0; i < own; ++i) {
        sandbox.commit_file(dir, "own" + std::to_string(i) + ".txt", "o\n",
                            "own " + std::to_string(i));
    }
    sandbox.git(dir, "checkout -q main");
    for (int i = 0; i < ahead; ++i) {
        sandbox.commit_file(dir, "main" + std::to_string(i) + ".txt", "m\n",
                            "main " + std::to_string(i));
    }
    // Only main is pushed. The artifact branch therefore has no copy on origin until a test pushes
    // it, and the repository is handed back with that branch checked out.
    sandbox.git(dir, "push -q origin main");
    sandbox.git(dir, std::string("checkout -q ") + BRANCH);
    return dir;
}

// Opens the repository anew at each call, so each query starts from the references as the
// sandbox's git commands have just left them.
Repository open(const std::filesystem::path& dir) { return std::move(repo::open(dir)).value(); }

TEST(BranchCounts, WithoutOriginCopyUnpushedEqualsTheBranchCount) {
    Sandbox sandbox;
    const auto dir = diverged(sandbox, 3, 2);
    auto counts = branch_counts(open(dir), BRANCH, "main", std::nullopt);
    ASSERT_TRUE(counts.ok()) << counts.error();
    // In order: 3 commits on the branch since the base, 3 unpushed, 0 that only origin's copy has,
    // and 2 that main has gained. With no copy on origin there is nothing to subtract, so the
    // second number repeats the first.
    EXPECT_EQ(*counts, (BranchCounts{3, 3, 0, 2}));
    EXPECT_FALSE(has_remote_tracking_branch(open(dir), BRANCH));
}

TEST(BranchCounts, OriginsCopyTakesAwayPushedCommitsAndCountsItsOwn) {
    Sandbox sandbox;
    const auto dir = diverged(sandbox, 2, 0);
    sandbox.git(dir, std::string("push -q origin ") + BRANCH);
    // Someone else adds a commit to origin's copy; locally one more commit.
    const auto other = sandbox.clone(sandbox / "app.git", "other");
    sandbox.git(other, std::string("checkout -q ") + BRANCH);
    sandbox.commit_file(other, "theirs.txt", "t\n", "theirs");
    sandbox.git(other, std::string("push -q origin ") + BRANCH);
    // The fetch brings "theirs" into this clone's remote-tracking reference. Without it the local
    // repository would not know of that commit and the third count would be 0.
    sandbox.git(dir, "fetch -q origin");
    sandbox.commit_file(dir, "mine.txt", "m\n", "mine");

    EXPECT_TRUE(has_remote_tracking_branch(open(dir), BRANCH));
    auto counts = branch_counts(open(dir), BRANCH, "main", std::nullopt);
    ASSERT_TRUE(counts.ok()) << counts.error();
    // 2 pushed commits and "mine" make 3 on the branch; only "mine" is unpushed; "theirs" is the 1
    // that origin's copy has alone; main has not moved.
    EXPECT_EQ(*counts, (BranchCounts{3, 1, 1, 0}));
    EXPECT_EQ(count_commits_behind_remote(open(dir), BRANCH).value(), 1u);
}

TEST(BranchCounts, AForkPointCountsFromItselfWhileTheRestUseTheMergeBase) {
    Sandbox sandbox;
    const auto dir = diverged(sandbox, 4, 1);
    // With 4 commits of its own, `~2` names the second of them, which leaves 2 commits after the
    // fork point.
    const auto fork = ObjectId::from_hex(sandbox.rev(dir, std::string(BRANCH) + "~2"));
    ASSERT_TRUE(fork.has_value());
    auto counts = branch_counts(open(dir), BRANCH, "main", fork);
    ASSERT_TRUE(counts.ok());
    // The first two counts start at the fork point and give 2, where the merge base would give 4.
    // The last one still sees main's single further commit.
    EXPECT_EQ(*counts, (BranchCounts{2, 2, 0, 1}));
}

TEST(BranchCounts, AMissingBaseIsAnError) {
    Sandbox sandbox;
    const auto dir = diverged(sandbox, 1, 0);
    auto counts = branch_counts(open(dir), BRANCH, "no-such-base", std::nullopt);
    ASSERT_FALSE(counts.ok());
    // The whole text is compared, class and code included, and it names the base by its full local
    // reference.
    EXPECT_EQ(
        counts.error(),
        "revspec 'refs/heads/no-such-base' not found; class=Reference (4); code=NotFound (-3)");
}

TEST(HeadCommitSummary, DescribesTheTipOrNothing) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    // Verbatim cleanup keeps the surrounding spaces and the carriage return in the stored message;
    // git's usual cleanup would strip trailing whitespace before the summary could meet it.
    sandbox.git(dir,
                "commit -q --allow-empty --cleanup=verbatim -m '  Subject "
                "line\r\n\nbody\n\nArtifact-Id: TRV-abc123\n  '");
    auto summary = head_commit_summary(open(dir), BRANCH);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->hash, sandbox.rev(dir, "HEAD"));
    EXPECT_EQ(summary->short_hash, summary->hash.substr(0, 7));
    // Only the two ends are trimmed: the leading spaces and the final line break with its spaces
    // go, while the inner `\r\n` stays.
    EXPECT_EQ(summary->message, "Subject line\r\n\nbody\n\nArtifact-Id: TRV-abc123");
    EXPECT_EQ(summary->author, "Test");
    EXPECT_EQ(summary->author_email, "test@example.com");
    EXPECT_EQ(std::to_string(summary->timestamp), sandbox.git_output(dir, "log -1 --format=%ct"));
    EXPECT_TRUE(summary->is_branch_commit);
    EXPECT_EQ(summary->artifact_ids, std::vector<std::string>{"TRV-abc123"});
    EXPECT_EQ(summary->additions, std::nullopt);
    // A branch that does not exist gives an empty optional, not an error.
    EXPECT_FALSE(head_commit_summary(open(dir), "artifact/none").has_value());
}

TEST(ConflictTest, SameLinesChangedDifferentlyConflict) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.commit_file(dir, "shared.txt", "a\nb\nc\n", "add shared");
    sandbox.git(dir, "push -q origin main");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    EXPECT_FALSE(check_conflicts_with_base(open(dir), BRANCH, "main", std::nullopt).value());

    sandbox.commit_file(dir, "shared.txt", "a\nOURS\nc\n", "ours");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "other.txt", "o\n", "unrelated");
    sandbox.git(dir, "push -q origin main");
    // Both sides have moved on by now, but in different files, so the merge is clean. HEAD is on
    // main here, which shows that the branch is taken by its name and not from the checkout.
    EXPECT_FALSE(check_conflicts_with_base(open(dir), BRANCH, "main", std::nullopt).value());

    sandbox.commit_file(dir, "shared.txt", "a\nTHEIRS\nc\n", "theirs");
    sandbox.git(dir, "push -q origin main");
    EXPECT_TRUE(check_conflicts_with_base(open(dir), BRANCH, "main", std::nullopt).value());
}

TEST(BranchExists, LocalBranchesOnly) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    EXPECT_TRUE(local_branch_exists(open(dir), "main"));
    // The reference exists, but as a remote-tracking one, so it does not count as local.
    EXPECT_FALSE(local_branch_exists(open(dir), "origin/main"));
    // Git forbids `..` in reference names; a malformed name is answered with false like an absent
    // one.
    EXPECT_FALSE(local_branch_exists(open(dir), "bad..name"));
    EXPECT_TRUE(has_remote_tracking_branch(open(dir), "main"));
}

}  // namespace
}  // namespace tarvic::git::branch

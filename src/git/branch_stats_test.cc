// Branch diff statistics on real repositories: the three diffs, untracked files, the list limit,
// the reserved directory and the fork point.
#include "git/branch_stats.h"

#include <gtest/gtest.h>

#include "git/records_json.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::branch_stats {
namespace {

using testing::Sandbox;

constexpr const char* BRANCH = "artifact/TRV-abc123";

// Opens the repository anew on each call, so a test can change files or commits and ask again.
// Without a fork point the base is the merge base of the branch tip and "main".
Result<BranchDiffStats, std::string> stats_of(const std::filesystem::path& dir,
                                              std::optional<ObjectId> fork = std::nullopt) {
    return branch_diff_stats(std::move(repo::open(dir)).value(), BRANCH, "main", fork);
}

// The branch starts at the commit "main" is on, so the base tree and the tip's tree are equal
// until a test commits.
std::filesystem::path on_branch(Sandbox& sandbox) {
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    return dir;
}

// Equal base and tip trees take the path where no separate total diff is made and the uncommitted
// statistics are copied into the total.
TEST(BranchDiffStats, NothingDoneGivesThreeEmptyStatistics) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    auto stats = stats_of(dir);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(*stats, BranchDiffStats{});
}

TEST(BranchDiffStats, UntrackedWorkCountsInTotalAndUncommittedOnly) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    sandbox.commit_file(dir, "done.txt", "1\n2\n", "committed work");
    Sandbox::write_file(dir / "wip.txt", "a\nb\nc\n");
    auto stats = stats_of(dir);
    ASSERT_TRUE(stats.ok()) << stats.error();
    // The total joins 2 committed lines and 3 untracked ones into 5 additions. The listed files
    // keep 0 for their own counts: lines are summed only for the diff as a whole.
    EXPECT_EQ(records::to_json(stats->total),
              R"({"files":2,"additions":5,"deletions":0,"filesList":[)"
              R"({"path":"done.txt","status":"added","additions":0,"deletions":0},)"
              R"({"path":"wip.txt","status":"added","additions":0,"deletions":0}]})");
    EXPECT_EQ(records::to_json(stats->uncommitted),
              R"({"files":1,"additions":3,"deletions":0,"filesList":[)"
              R"({"path":"wip.txt","status":"added","additions":0,"deletions":0}]})");
    EXPECT_EQ(records::to_json(stats->committed),
              R"({"files":1,"additions":2,"deletions":0,"filesList":[)"
              R"({"path":"done.txt","status":"added","additions":0,"deletions":0}]})");
}

// The commit holds f0 to f24 with one line each and a reserved file with three: 25 + 1 = 26 files
// and 25 + 3 = 28 additions. The list stops at 20 of the 25 files it may name, which sets the
// truncated flag.
TEST(BranchDiffStats, TheListHoldsTwentyAndTheReservedDirectoryOnlyCounts) {
    Sandbox sandbox;
    const auto dir = on_branch(sandbox);
    std::filesystem::create_directories(dir / ".tarvic");
    for (int i = 0; i < 25; ++i) Sandbox::write_file(dir / ("f" + std::to_string(i)), "x\n");
    Sandbox::write_file(dir / ".tarvic/a", "1\n2\n3\n");
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m many");
    auto stats = stats_of(dir);
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->committed.files, 26u);
    EXPECT_EQ(stats->committed.additions, 28u);
    EXPECT_EQ(stats->committed.files_list.size(), 20u);
    EXPECT_TRUE(stats->committed.files_truncated);

    // Only reserved changes: counted, never listed, never truncated.
    Sandbox::write_file(dir / ".tarvic/a", "1\n");
    auto reserved = stats_of(dir);
    // Cutting the reserved file from three lines to one gives 2 deletions. The JSON has neither a
    // file list nor a truncated mark, so the flag must compare the list with the listable files,
    // not with the 1 file counted.
    EXPECT_EQ(records::to_json(reserved->uncommitted),
              R"({"files":1,"additions":0,"deletions":2})");
}

TEST(BranchDiffStats, AForkPointHoldsTheBaseStillWhileTheMergeBaseMoves) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.commit_file(dir, "early.txt", "e\n", "early main work");
    // Taken before the branch is made, so early.txt is already in the fork point's tree and
    // appears in neither count below.
    const auto fork = ObjectId::from_hex(sandbox.rev(dir, "HEAD"));
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(dir, "own.txt", "o\n", "own work");
    // The base moves on and the branch takes it in: the merge base moves up, the fork point
    // stays.
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "later.txt", "l\n", "later main work");
    // Keeps origin's main level with the local one, so the merge base is the same whichever of the
    // two is used.
    sandbox.git(dir, "push -q origin main");
    sandbox.git(dir, std::string("checkout -q ") + BRANCH);
    // After this merge the tip of main is an ancestor of the branch and becomes the merge base,
    // which takes later.txt out of the count made without a fork point.
    sandbox.git(dir, "merge -q --no-edit main");

    auto with_fork = stats_of(dir, fork);
    ASSERT_TRUE(with_fork.ok());
    EXPECT_EQ(with_fork->committed.files, 2u);  // own.txt and later.txt since the fork point
    auto without = stats_of(dir);
    ASSERT_TRUE(without.ok());
    EXPECT_EQ(without->committed.files, 1u);  // own.txt since the merge base
}

}  // namespace
}  // namespace tarvic::git::branch_stats

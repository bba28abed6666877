// Commit history on real repositories: limits and exact totals, branch-only listings, the branch
// commit flag, the file filter through moves, per-commit statistics, and the JSON of a query.
#include "git/queries/history.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "git/objects/lookup.h"
#include "git/queries/branch.h"
#include "git/queries/records_json.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::branch::history_test {
namespace {

using testing::Sandbox;

// Runs history queries against real repositories that a Sandbox builds with git commands. A test
// lays out commits, branches and moves, opens the result through opened(), and compares the
// returned records or their JSON with values worked out from that layout. Listings are newest
// first, so expected messages run in the reverse of the order in which they were committed. The
// query tests come first, then the statistics of one commit and of a branch's own commits.
constexpr const char* HISTORY_BRANCH = "artifact/TRV-abc123";

// A fresh handle for each call, opened after the sandbox's git commands have run, so a query reads
// the repository as they left it.
Repository opened(const std::filesystem::path& dir) { return std::move(repo::open(dir)).value(); }

// Keeps the listing's order, so comparing with a vector checks the walk order as well as the set
// of commits.
std::vector<std::string> messages(const CommitQueryResult& result) {
    std::vector<std::string> out;
    for (const CommitHistoryItem& item : result.commits) out.push_back(item.message);
    return out;
}

// Numbers run from 1, so the newest commit is the prefix followed by `count`. The prefix goes
// unquoted into the command and has to be a single word.
void empty_commits(Sandbox& sandbox, const std::filesystem::path& dir, const std::string& prefix,
                   int count) {
    for (int i = 1; i <= count; ++i) {
        // Without --allow-empty git refuses a commit that changes nothing.
        sandbox.git(dir, "commit -q --allow-empty -m " + prefix + std::to_string(i));
    }
}

TEST(QueryCommits, ALimitListsFewerButCountsAll) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // With the repository's first commit this makes 50 on main.
    empty_commits(sandbox, dir, "c", 49);
    auto result = query_commits(opened(dir), {std::nullopt, std::nullopt, 20, false}, "main");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->commits.size(), 20u);
    // The total is counted past the limit: 20 listed, 50 found.
    EXPECT_EQ(result->total_count, 50u);
    EXPECT_EQ(result->branch, "main");
    EXPECT_EQ(result->commits.front().message, "c49");
    // Twenty commits from c49 downwards end at c30.
    EXPECT_EQ(result->commits.back().message, "c30");
    // The base branch's own commits are not the branch's.
    EXPECT_FALSE(result->commits.front().is_branch_commit);
    // Naming the current branch gives the same history as leaving it out, and limit 0 lists all
    // 50.
    auto all = query_commits(opened(dir), {"main", std::nullopt, 0, false}, "main");
    EXPECT_EQ(all->commits.size(), 50u);
}

TEST(QueryCommits, BranchCommitsAreThoseTheBaseDoesNotReach) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.git(dir, std::string("checkout -q -b ") + HISTORY_BRANCH);
    empty_commits(sandbox, dir, "own", 2);
    // Pushed between the second and third own commit, so origin has own1 and own2 but not
    // unpushed1.
    sandbox.git(dir, std::string("push -q origin ") + HISTORY_BRANCH);
    empty_commits(sandbox, dir, "unpushed", 1);

    auto all = query_commits(opened(dir), {std::nullopt, std::nullopt, 0, false}, "main");
    ASSERT_TRUE(all.ok()) << all.error();
    EXPECT_EQ(messages(*all), (std::vector<std::string>{"unpushed1", "own2", "own1", "first"}));
    std::vector<bool> flags;
    for (const auto& item : all->commits) flags.push_back(item.is_branch_commit);
    // Only "first" is reachable from main, so it alone is unflagged. The three flagged commits
    // give the branch count of 3, and the one after the push gives the unpushed count of 1.
    EXPECT_EQ(flags, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(all->total_count, 4u);
    EXPECT_EQ(all->branch_commit_count, 3u);
    EXPECT_EQ(all->unpushed_commit_count, 1u);
    EXPECT_TRUE(all->is_artifact_branch);
    EXPECT_EQ(all->artifact_id, "TRV-abc123");

    // Branch-only drops "first" from the total too, 3 instead of 4, so the total follows the
    // filter and not the whole walk.
    auto own = query_commits(opened(dir), {std::nullopt, std::nullopt, 0, true}, "main");
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(messages(*own), (std::vector<std::string>{"unpushed1", "own2", "own1"}));
    EXPECT_EQ(own->total_count, 3u);
}

TEST(QueryCommits, ABaseOnlyAtOriginListsNothingBranchOnlyAndEverythingOtherwise) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.git(dir, "checkout -q -b work");
    empty_commits(sandbox, dir, "w", 2);
    // Git does not delete the branch that is checked out, so this has to come after the switch to
    // work. Main now exists only as origin's copy.
    sandbox.git(dir, "branch -q -D main");

    auto own = query_commits(opened(dir), {std::nullopt, std::nullopt, 0, true}, "main");
    ASSERT_TRUE(own.ok());
    // With no local base the branch-only query succeeds with an empty list and zero counts, and
    // still names the branch.
    EXPECT_EQ(records::to_json(*own),
              R"({"commits":[],"totalCount":0,"branchCommitCount":0,"unpushedCommitCount":0,)"
              R"("branch":"work","isArtifactBranch":false,"artifactId":null})");
    // The same repository without branch_only lists two own commits and the first one, all
    // flagged, because no local base reaches them.
    auto all = query_commits(opened(dir), {std::nullopt, std::nullopt, 0, false}, "main");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->commits.size(), 3u);
    for (const auto& item : all->commits) EXPECT_TRUE(item.is_branch_commit);
}

TEST(QueryCommits, ADetachedHeadQueriesABranchNamedHead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q --detach");
    // The options name no branch, so the current one is used. When detached its name comes out as
    // HEAD, which is no local branch, and the query fails instead of listing the detached commit's
    // history.
    auto result = query_commits(opened(dir), {}, "main");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Branch HEAD does not exist.");
}

TEST(QueryCommits, TheFileFilterFollowsEitherSideOfAMove) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / "src");
    sandbox.commit_file(dir, "src/a.txt", "a\n", "add a");
    sandbox.commit_file(dir, "src/other.txt", "o\n", "add other");
    // The content stays the same, so the commit is a pure move whose old side is a.txt and new
    // side b.txt.
    sandbox.git(dir, "mv src/a.txt src/b.txt");
    sandbox.git(dir, "commit -q -m 'move a to b'");
    sandbox.commit_file(dir, "src/b.txt", "b\n", "edit b");

    const auto touching = [&](const std::string& file) {
        return messages(*query_commits(opened(dir), {std::nullopt, file, 0, false}, "main"));
    };
    // The move matches under both names, but neither listing crosses it: "edit b" is missing for
    // a.txt and "add a" is missing for b.txt.
    EXPECT_EQ(touching("src/a.txt"), (std::vector<std::string>{"move a to b", "add a"}));
    EXPECT_EQ(touching("src/b.txt"), (std::vector<std::string>{"edit b", "move a to b"}));
    // A folder is not a file, and no wildcard is expanded.
    EXPECT_TRUE(touching("src").empty());
    EXPECT_TRUE(touching("src/*.txt").empty());
    auto limited = query_commits(opened(dir), {std::nullopt, "src/b.txt", 1, false}, "main");
    EXPECT_EQ(limited->commits.size(), 1u);
    // The file filter is applied before the limit: two commits touch b.txt, one is listed and both
    // are counted.
    EXPECT_EQ(limited->total_count, 2u);
}

TEST(QueryCommits, WritesTheResultOfARealRepository) {
    Sandbox sandbox;
    ::setenv("GIT_AUTHOR_DATE", "1700000000 +0100", 1);
    ::setenv("GIT_COMMITTER_DATE", "1700000100 +0100", 1);
    // The date variables are set before this so that every commit made here carries them. Author
    // and committer times differ by 100 seconds to show which one is reported.
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("checkout -q -b ") + HISTORY_BRANCH);
    // Two -m options become two paragraphs, so the message holds a blank line and its last
    // paragraph is the trailer read into artifactIds.
    sandbox.git(dir, "commit -q --allow-empty -m 'Own work' -m 'Artifact-Id: TRV-abc123'");
    ::unsetenv("GIT_AUTHOR_DATE");
    ::unsetenv("GIT_COMMITTER_DATE");
    auto result = query_commits(opened(dir), {std::nullopt, std::nullopt, 1, false}, "main");
    ASSERT_TRUE(result.ok());
    const std::string hash = sandbox.rev(dir, "HEAD");
    // The timestamp is the committer's, 1700000100, and the +0100 offset does not shift it. No
    // additions, deletions or fileCount keys appear, because this query fills in no statistics.
    // Limit 1 still gives totalCount 2.
    EXPECT_EQ(records::to_json(*result),
              R"({"commits":[{"hash":")" + hash + R"(","shortHash":")" + hash.substr(0, 7) +
                  R"(","message":"Own work\n\nArtifact-Id: TRV-abc123","author":"Test",)"
                  R"("authorEmail":"test@example.com","timestamp":1700000100,)"
                  R"("isBranchCommit":true,"artifactIds":["TRV-abc123"]}],"totalCount":2,)"
                  R"("branchCommitCount":1,"unpushedCommitCount":1,"branch":"artifact/TRV-abc123",)"
                  R"("isArtifactBranch":true,"artifactId":"TRV-abc123"})");
}

TEST(CommitStats, ARootCommitAddsEveryFileAndTheListIsCut) {
    Sandbox sandbox;
    const auto dir = sandbox / "app";
    std::filesystem::create_directories(dir / ".tarvic");
    sandbox.git(dir, "init -q -b main");
    for (int i = 0; i < 25; ++i)
        Sandbox::write_file(dir / std::string("f").append(std::to_string(i)), "1\n2\n");
    // Once committed, a path under .tarvic counts like any other: 25 files of two lines and this
    // one of a single line make 26 files and 51 insertions.
    Sandbox::write_file(dir / ".tarvic/x", "x\n");
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m root");
    // Named and declared before the commit so that it is destroyed after it; a libgit2 commit
    // belongs to its repository.
    const Repository repository = opened(dir);
    const CommitPtr commit =
        std::move(objects::commit(repository, *ObjectId::from_hex(sandbox.rev(dir, "HEAD"))))
            .value();
    // Only the list is cut at 20 and marked truncated; the totals still cover all 26 files.
    auto stats = repo::get_commit_files_and_stats(repository, commit.get(), 20);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->files_changed, 26u);
    EXPECT_EQ(stats->insertions, 51u);
    EXPECT_EQ(stats->deletions, 0u);
    EXPECT_EQ(stats->files.size(), 20u);
    EXPECT_TRUE(stats->truncated);
    EXPECT_EQ(stats->files[0].status, FileStatus::Added);
}

TEST(BranchCommitsWithStats, EachOwnCommitAgainstItsParent) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("checkout -q -b ") + HISTORY_BRANCH);
    sandbox.commit_file(dir, "a.txt", "1\n2\n", "add a");
    sandbox.commit_file(dir, "a.txt", "1\n", "shrink a");
    sandbox.git(dir, "mv a.txt b.txt");
    sandbox.git(dir, "commit -q -m 'rename a'");

    auto items = list_branch_commits_with_stats(opened(dir), HISTORY_BRANCH, "main", std::nullopt);
    ASSERT_TRUE(items.ok()) << items.error();
    ASSERT_EQ(items->size(), 3u);
    // Newest first: index 0 is the rename, 1 the shrink and 2 the add.
    const CommitHistoryItem& rename = (*items)[0];
    EXPECT_EQ(rename.message, "rename a");
    // The removed a.txt and the new b.txt are paired into one renamed file with no line changes,
    // not counted as two.
    EXPECT_EQ(rename.file_count, 1u);
    EXPECT_EQ(
        rename.files,
        (std::vector<ChangedFile>{{"b.txt", FileStatus::Renamed, 0, 0, std::string("a.txt")}}));
    EXPECT_EQ((*items)[1].deletions, 1u);
    EXPECT_EQ((*items)[2].additions, 2u);
    EXPECT_TRUE((*items)[2].is_branch_commit);

    // A given fork point takes the place of the merge base. One commit before the tip, it leaves
    // only the rename, where the merge base with main gave three.
    const auto fork = ObjectId::from_hex(sandbox.rev(dir, "HEAD~1"));
    EXPECT_EQ(list_branch_commits_with_stats(opened(dir), HISTORY_BRANCH, "main", fork)->size(),
              1u);
}

}  // namespace
}  // namespace tarvic::git::branch::history_test

// Counting a history through git's commit-graph file, against `git rev-list --count`: merges of
// two and of three parents, commits newer than the file, and the files it must not trust.
#include "git/objects/commit_graph.h"

#include <gtest/gtest.h>

#include <memory>

#include "git/queries/divergence.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// Holds count_reachable to the numbers git itself gives. SetUpTestSuite builds one history, with
// branches a, b and c of three commits each from main, then a merge of a and an octopus merge of b
// and c. SetUp copies it, so a test can write, cut or replace the graph file without affecting
// another. The helper counted opens the repository anew on each call and so meets the file as it
// is at that moment, while git_count asks rev-list.
class CommitGraphTest : public ::testing::Test {
  protected:
    // The history is made once and copied for each test.
    static void SetUpTestSuite() {
        s_made = std::make_unique<Sandbox>();
        Sandbox& made = *s_made;
        const auto app = made.make_repository("app");
        for (const char* side : {"a", "b", "c"}) {
            made.git(app, std::string("checkout -q -b ") + side + " main");
            for (int i = 0; i < 3; ++i) {
                made.commit_file(app, std::string(side) + ".txt", std::to_string(i) + "\n",
                                 std::string(side) + std::to_string(i));
            }
        }
        made.git(app, "checkout -q main");
        // Without a commit of its own main would fast-forward to a, and no two-parent merge would
        // be made.
        made.commit_file(app, "main.txt", "m\n", "main moves");
        made.git(app, "merge -q --no-edit a");
        // The third parent does not fit in a commit's row, so this commit exercises the edge
        // chunk.
        made.git(app, "merge -q --no-edit b c");  // an octopus: three parents
    }
    static void TearDownTestSuite() { s_made.reset(); }
    void SetUp() override {
        // Stops here if the shared history was not made, before it is dereferenced.
        ASSERT_NE(s_made, nullptr);
        sandbox.copy_from(*s_made);
        dir = sandbox / "app";
    }

    // The revision has to name a commit, since the resolved id is dereferenced directly.
    std::optional<std::size_t> counted(const std::string& revision) {
        auto repository = repo::open(dir);
        return commit_graph::count_reachable(*repository,
                                             *repo::resolve_commit(*repository, revision));
    }

    std::size_t git_count(const std::string& revision) {
        return std::stoul(sandbox.git_output(dir, "rev-list --count " + revision));
    }

    const std::filesystem::path graph_file() const {
        return dir / ".git" / "objects" / "info" / "commit-graph";
    }

    inline static std::unique_ptr<Sandbox> s_made;
    Sandbox sandbox;
    std::filesystem::path dir;
};

TEST_F(CommitGraphTest, CountsLikeGitWithMergesAndNewerCommits) {
    EXPECT_EQ(counted("main"), std::nullopt);  // no file yet
    sandbox.git(dir, "commit-graph write --reachable");
    ASSERT_TRUE(std::filesystem::exists(graph_file()));
    // These start at the octopus, at its first parent (the merge of a), at a branch tip, at the
    // first commit of b, and at the octopus's third parent, the tip of c.
    for (const char* revision : {"main", "main^", "a", "b~2", "main^3"}) {
        EXPECT_EQ(counted(revision), git_count(revision)) << revision;
    }
    // Commits the file does not hold, merged with ones it does.
    sandbox.git(dir, "checkout -q -b late a~1");
    // The branch leaves from a~1, so this commit is outside the file while its parent is in it.
    sandbox.commit_file(dir, "late.txt", "l\n", "late");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "after.txt", "x\n", "after the graph");
    // The new merge and both its parents are outside the file. The walk enters the graph from two
    // sides, at the octopus and at a~1, and a~1, also reached through a, must count once.
    sandbox.git(dir, "merge -q --no-edit late");
    EXPECT_EQ(counted("main"), git_count("main"));
    EXPECT_EQ(counted("late"), git_count("late"));

    // The history count of a branch without a remote copy comes out the same.
    EXPECT_EQ(repo::classify_divergence(*repo::open(dir), "origin", "main").value(),
              BranchDivergence::no_remote_branch(static_cast<std::uint32_t>(git_count("main"))));
}

TEST_F(CommitGraphTest, SeenFromALinkedWorktree) {
    sandbox.git(dir, "commit-graph write --reachable");
    // The new worktree has no objects folder of its own, so the file has to be found in the main
    // repository's; its branch starts at main and has the same count.
    sandbox.git(dir, "worktree add -q ../wt -b wt main");
    auto repository = repo::open(sandbox / "wt");
    EXPECT_EQ(
        commit_graph::count_reachable(*repository, *repo::resolve_commit(*repository, "HEAD")),
        git_count("main"));
}

TEST_F(CommitGraphTest, FilesNotToTrustAreNotRead) {
    sandbox.git(dir, "commit-graph write --reachable");
    const auto size = std::filesystem::file_size(graph_file());

    // The signature survives the cut, but the chunk table now points past the end of the file.
    std::filesystem::resize_file(graph_file(), size / 2);
    EXPECT_EQ(counted("main"), std::nullopt);
    // The history count walks instead.
    EXPECT_EQ(repo::classify_divergence(*repo::open(dir), "origin", "main").value(),
              BranchDivergence::no_remote_branch(static_cast<std::uint32_t>(git_count("main"))));

    // The size is right again, so it is the signature that fails.
    Sandbox::write_file(graph_file(), std::string(size, 'x'));
    EXPECT_EQ(counted("main"), std::nullopt);

    // A chain of split files.
    std::filesystem::remove(graph_file());
    // A split write puts its files in a separate folder and leaves no single commit-graph file to
    // open.
    sandbox.git(dir, "commit-graph write --reachable --split");
    EXPECT_EQ(counted("main"), std::nullopt);
}

TEST_F(CommitGraphTest, NotInAShallowClone) {
    sandbox.git(dir, "commit-graph write --reachable");
    const auto shallow = sandbox / "shallow";
    sandbox.git(sandbox.root(), "clone -q --depth 2 file://" + dir.string() + " shallow");
    // Whether or not git writes a graph here, the count must be refused, so a failure is accepted.
    sandbox.git(shallow, "commit-graph write --reachable", /*may_fail=*/true);
    auto repository = repo::open(shallow);
    EXPECT_EQ(
        commit_graph::count_reachable(*repository, *repo::resolve_commit(*repository, "HEAD")),
        std::nullopt);
}

}  // namespace
}  // namespace tarvic::git

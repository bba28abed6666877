// A shallow clone read as git reads it: libgit2's walks and the program's own end at the commits
// its "shallow" file lists, a merge among them, and give git's answers; a handle that reads as
// stored still finds their parents named.
#include "git/objects/shallow_commits.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "git/objects/loose_backend.h"
#include "git/queries/ancestry.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

// origin: main c1-c2-c3 with `side` (s1, from c2) merged into it at its tip; a clone of depth 1
// of both branches (cut at the merge and at s1), with a commit of its own on main.
class ShallowClone : public ::testing::Test {
  protected:
    void SetUp() override {
        origin = sandbox.make_repository("origin");
        sandbox.commit_file(origin, "a.txt", "a\n", "c2");
        sandbox.git(origin, "checkout -q -b side");
        sandbox.commit_file(origin, "s.txt", "s\n", "s1");
        sandbox.git(origin, "checkout -q main");
        sandbox.commit_file(origin, "b.txt", "b\n", "c3");
        sandbox.git(origin, "merge -q --no-edit side");
        clone = sandbox.clone(origin, "clone", "--depth 1 --no-single-branch");
        sandbox.commit_file(clone, "mine.txt", "mine\n", "mine");
        repository.emplace(*repo::open(clone));
    }

    ObjectId id(const std::string& revision) {
        return *ObjectId::from_hex(sandbox.rev(clone, revision));
    }

    // git's own count of `git rev-list --count ARGS` in the clone.
    std::size_t git_count(const std::string& args) {
        return std::stoul(sandbox.git_output(clone, "rev-list --count " + args));
    }

    Sandbox sandbox;
    fs::path origin;
    fs::path clone;
    std::optional<Repository> repository;
};

TEST_F(ShallowClone, LibgitWalksEndAtTheCutAsGitDoes) {
    git_oid mine;
    git_oid cut;
    git_oid side;
    id("main").to(mine);
    id("origin/main").to(cut);
    id("origin/side").to(side);
    git_repository* raw = repository->get();

    git_revwalk* walk_raw = nullptr;
    ASSERT_EQ(git_revwalk_new(&walk_raw, raw), 0);
    const RevwalkPtr walk(walk_raw);
    ASSERT_EQ(git_revwalk_push(walk.get(), &mine), 0);
    std::size_t walked = 0;
    git_oid next;
    while (git_revwalk_next(&next, walk.get()) == 0) ++walked;
    EXPECT_EQ(walked, git_count("main"));
    EXPECT_EQ(walked, 2u);

    git_oid base;
    ASSERT_EQ(git_merge_base(&base, raw, &mine, &cut), 0);
    EXPECT_EQ(ObjectId::from(base), id("origin/main"));
    // The merge's second parent is held, but the merge is cut: the two histories never meet.
    EXPECT_EQ(git_merge_base(&base, raw, &mine, &side), GIT_ENOTFOUND);
    std::size_t ahead = 0;
    std::size_t behind = 0;
    ASSERT_EQ(git_graph_ahead_behind(&ahead, &behind, raw, &mine, &cut), 0);
    EXPECT_EQ(std::make_pair(ahead, behind), std::make_pair(std::size_t{1}, std::size_t{0}));
    EXPECT_EQ(git_graph_descendant_of(raw, &mine, &cut), 1);
    EXPECT_EQ(git_graph_descendant_of(raw, &mine, &side), 0);
}

TEST_F(ShallowClone, OwnWalksEndAtTheCutAsGitDoes) {
    auto sides = ancestry::apart(*repository, id("main"), id("origin/side"));
    ASSERT_TRUE(sides.ok()) << sides.error().text();
    EXPECT_EQ(sides->only_one.size(), git_count("origin/side..main"));
    EXPECT_EQ(sides->only_two.size(), git_count("main..origin/side"));
    EXPECT_EQ(sides->only_one.size(), 2u);
}

TEST_F(ShallowClone, ACutCommitReadAsStoredNamesItsParents) {
    const ObjectId cut = id("origin/main");
    const auto parents = [&](ShallowCommits form) {
        git_repository* raw = nullptr;
        EXPECT_EQ(open_repository_handle(&raw, clone, GIT_REPOSITORY_OPEN_NO_SEARCH, form), 0);
        const RepositoryPtr handle(raw);
        git_oid oid;
        cut.to(oid);
        git_commit* commit_raw = nullptr;
        EXPECT_EQ(git_commit_lookup(&commit_raw, handle.get(), &oid), 0);
        const CommitPtr commit(commit_raw);
        // Everything after the parents is as stored.
        EXPECT_STREQ(git_commit_message(commit.get()), "Merge branch 'side'\n");
        return git_commit_parentcount(commit.get());
    };
    EXPECT_EQ(parents(ShallowCommits::AsGitReadsThem), 0u);
    EXPECT_EQ(parents(ShallowCommits::AsStored), 2u);
    EXPECT_EQ(shallow_commits(repository->get()),
              (ObjectIds{cut, *ObjectId::from_hex(sandbox.rev(clone, "origin/side"))}));
}

}  // namespace
}  // namespace tarvic::git

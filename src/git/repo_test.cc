// Opening repositories, the current branch (also mid-rebase) and git's error texts, on real
// repositories.
#include "git/repo.h"

#include <gtest/gtest.h>

#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

TEST(GitErrorText, ShowsClassAndCodeUnlessGeneric) {
    struct Case {
        GitError error;
        std::string text;
    };
    const Case cases[] = {
        {{-3, 4, "reference 'x' not found"},
         "reference 'x' not found; class=Reference (4); code=NotFound (-3)"},
        {{-1, 6, "broken"}, "broken; class=Repository (6)"},
        {{-1, 0, "plain"}, "plain"},
        {{-30, 34, "http"}, "http; class=Http (34)"},
        {{-36, 6, "owner"}, "owner; class=Repository (6); code=Owner (-36)"},
        {{-24, 22, "merge"}, "merge; class=Merge (22); code=MergeConflict (-24)"},
        {{-3, 35, "unknown class"}, "unknown class; code=NotFound (-3)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(OpenRepository, RefusesADirectoryThatIsNoRepository) {
    Sandbox sandbox;
    const auto plain = sandbox / "plain";
    std::filesystem::create_directories(plain);
    auto opened = repo::open_repository(plain);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "Failed to open repository at '" + plain.string() +
                                  "': could not find repository from '" + plain.string() +
                                  "'; class=Repository (6); code=NotFound (-3)");
}

TEST(OpenRepository, DoesNotLookInParentDirectories) {
    Sandbox sandbox;
    const auto repo_dir = sandbox.make_repository("app");
    std::filesystem::create_directories(repo_dir / "src");
    EXPECT_FALSE(repo::open(repo_dir / "src").ok());
    EXPECT_EQ(repo::open(repo_dir / "src").error().code, -3);
    ASSERT_TRUE(repo::discover(repo_dir / "src").has_value());
    EXPECT_EQ(std::filesystem::canonical(*repo::discover(repo_dir / "src")->workdir()), repo_dir);
}

TEST(CurrentBranch, NamesTheBranchOrRefusesADetachedHead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    auto repository = repo::open(dir);
    ASSERT_TRUE(repository.ok());
    EXPECT_EQ(repo::get_current_branch_name(*repository).value(), "main");

    sandbox.git(dir, "checkout -q -b artifact/TRV-abc123");
    EXPECT_EQ(repo::get_current_branch_name(*repo::open(dir)).value(), "artifact/TRV-abc123");

    sandbox.git(dir, "checkout -q --detach");
    auto detached = repo::get_current_branch_name(*repo::open(dir));
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error(), "Repository is in detached HEAD state");
}

TEST(CurrentBranch, AnUnbornBranchHasNoHead) {
    Sandbox sandbox;
    const auto dir = sandbox / "empty";
    std::filesystem::create_directories(dir);
    sandbox.git(dir, "init -q -b main");
    auto branch = repo::get_current_branch_name(*repo::open(dir));
    ASSERT_FALSE(branch.ok());
    EXPECT_EQ(branch.error(),
              "Failed to get HEAD: reference 'refs/heads/main' not found; class=Reference (4); "
              "code=UnbornBranch (-9)");
}

TEST(CurrentBranch, NamesTheBranchBeingRebased) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b feature");
    sandbox.commit_file(dir, "README.md", "feature\n", "feature change");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "README.md", "main\n", "main change");
    sandbox.git(dir, "checkout -q feature");
    // Stops on the conflict with a detached HEAD.
    sandbox.git(dir, "rebase --merge main", /*may_fail=*/true);
    ASSERT_TRUE(std::filesystem::exists(dir / ".git" / "rebase-merge" / "head-name"));
    EXPECT_EQ(repo::get_current_branch_name(*repo::open(dir)).value(), "feature");
}

TEST(LocalBranch, InvalidNamesAreNoBranch) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "branch artifact/TRV-1");
    auto repository = repo::open(dir);
    EXPECT_TRUE(repo::local_branch_exists(*repository, "artifact/TRV-1").value());
    EXPECT_FALSE(repo::local_branch_exists(*repository, "artifact/TRV-2").value());
    EXPECT_FALSE(repo::local_branch_exists(*repository, "artifact/a b~1:").value());
    EXPECT_FALSE(
        repo::local_branch_exists(*repository, std::string("artifact/TRV-1\0x", 16)).value());
}

}  // namespace
}  // namespace tarvic::git

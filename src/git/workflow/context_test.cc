// Inferring the artifact id from the working directory, in real repositories with real linked
// worktrees, artifact branches and a branch being rebased.
#include "git/workflow/context.h"

#include <gtest/gtest.h>

#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;
namespace stdfs = std::filesystem;

// Runs the inference on repositories made on disk. The fixture gives each test its own "app"
// repository with one linked worktree; the tests then switch branches or add folders and links,
// and compare the answers. Ids and errors go through resolved(), which folds both into one string,
// so a single comparison also checks the exact message. The message texts are spelled out here, so
// rewording ContextError::message means changing them too.
constexpr std::string_view NO_ID =
    "No artifact ID provided and could not infer one from the current branch "
    "(`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID "
    "explicitly.";

// The "error: " prefix keeps a failure from being taken for an id.
std::string resolved(const std::optional<std::string>& id, const stdfs::path& cwd,
                     const stdfs::path& root) {
    auto result = context::resolve_artifact_id(id, cwd, root);
    return result.ok() ? *result : "error: " + result.error().message();
}

class ContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = sandbox.make_repository("app");
        // Branch and folder name the same id at first, so a test must switch the branch to show
        // which of the two gave the answer.
        sandbox.git(root, "worktree add -q -b artifact/TRV-abc123 .worktrees/TRV-abc123");
        worktree = root / ".worktrees" / "TRV-abc123";
        stdfs::create_directories(worktree / "src");
    }
    Sandbox sandbox;
    stdfs::path root;
    stdfs::path worktree;
};

// The directory given is `src`, one level below the worktree, so the branch and the folder must
// both be found from further down.
TEST_F(ContextTest, FromTheWorktreeBranchOrFolder) {
    EXPECT_EQ(resolved(std::nullopt, worktree / "src", root), "TRV-abc123");
    // Switched to another branch: the folder name still tells.
    sandbox.git(worktree, "checkout -q -b other");
    EXPECT_EQ(resolved(std::nullopt, worktree / "src", root), "TRV-abc123");
    // On another artifact's branch the branch wins over the folder.
    sandbox.git(worktree, "checkout -q -b artifact/TRV-zzz999");
    EXPECT_EQ(resolved(std::nullopt, worktree / "src", root), "TRV-zzz999");
}

TEST_F(ContextTest, FromTheBranchOfTheCodeRoot) {
    // The code root is on a branch without the prefix and does not lie below `.worktrees`, so both
    // rules come up empty.
    EXPECT_EQ(resolved(std::nullopt, root, root), std::string("error: ") + std::string(NO_ID));
    sandbox.git(root, "checkout -q -b artifact/TRV-def456");
    EXPECT_EQ(resolved(std::nullopt, root, root), "TRV-def456");
    // An empty explicit id counts as none and leaves the answer to the branch; the non-empty one
    // after it beats that same branch.
    EXPECT_EQ(resolved(std::string(), root, root), "TRV-def456");
    EXPECT_EQ(resolved(std::string("TRV-given"), root, root), "TRV-given");
}

TEST_F(ContextTest, FromTheBranchBeingRebased) {
    sandbox.git(root, "checkout -q -b artifact/TRV-reb111");
    sandbox.commit_file(root, "README.md", "artifact\n", "artifact change");
    sandbox.git(root, "checkout -q main");
    sandbox.commit_file(root, "README.md", "main\n", "main change");
    sandbox.git(root, "checkout -q artifact/TRV-reb111");
    // Both branches changed README.md, so the rebase stops at a conflict and git reports failure,
    // hence may_fail. HEAD is detached at that point, yet the branch being rebased must still be
    // named.
    sandbox.git(root, "rebase --merge main", /*may_fail=*/true);
    EXPECT_EQ(resolved(std::nullopt, root, root), "TRV-reb111");
}

TEST_F(ContextTest, ARepositoryOfNeitherTheCodeRootNorItsWorktreesIsIgnored) {
    // The nested repository lies below the code root but outside `.worktrees`, so its artifact
    // branch must not be taken for this project's.
    const auto nested = sandbox.make_repository("app/vendor/lib");
    sandbox.git(nested, "checkout -q -b artifact/TRV-lib000");
    EXPECT_EQ(resolved(std::nullopt, nested, root), std::string("error: ") + std::string(NO_ID));
}

TEST_F(ContextTest, ForeignWorktreeFailsEvenWithAnId) {
    const auto other = sandbox.root() / "other";
    // Plain folders without any repository are enough, as the guard goes by folder names alone.
    stdfs::create_directories(other / ".worktrees" / "TRV-def456" / "deep");
    const std::string expected =
        "error: CWD is inside a Tarvic worktree under " + other.string() +
        " but the active project's code root is " + root.string() +
        ". Pick one \u2014 `cd` into the active project or pass an explicit project / repo path "
        "matching the worktree.";
    // The owner in the message is the resolved path, so this comparison needs a sandbox path free
    // of links.
    EXPECT_EQ(resolved(std::nullopt, other / ".worktrees" / "TRV-def456" / "deep", root), expected);
    EXPECT_EQ(resolved(std::string("TRV-x"), other / ".worktrees" / "TRV-def456", root), expected);
    EXPECT_FALSE(context::repo_path_for_cwd(other / ".worktrees" / "TRV-def456", root).ok());
}

TEST_F(ContextTest, ThroughASymbolicLink) {
    const auto link = sandbox.root() / "link";
    stdfs::create_directory_symlink(worktree, link);
    sandbox.git(worktree, "checkout -q -b unrelated");
    // The link's own spelling has no `.worktrees` in it; only resolving it reveals the worktree.
    // The branch "unrelated" leaves the folder as the one source of the id.
    EXPECT_EQ(resolved(std::nullopt, link / "src", root), "TRV-abc123");
    EXPECT_EQ(*context::repo_path_for_cwd(link, root), worktree);
}

TEST_F(ContextTest, TheWorktreesFolderItself) {
    // Nothing lies below `.worktrees` here, so there is no id and the path falls back to the code
    // root.
    EXPECT_EQ(context::artifact_id_from_worktree_cwd(root / ".worktrees", root), std::nullopt);
    EXPECT_EQ(*context::repo_path_for_cwd(root / ".worktrees", root), root);
    EXPECT_EQ(*context::repo_path_for_cwd(worktree / "src", root), worktree);
    EXPECT_EQ(*context::repo_path_for_cwd(root, root), root);
}

TEST_F(ContextTest, AWorktreeFolderThatIsGoneGivesTheCodeRoot) {
    EXPECT_EQ(context::worktree_path_for(root, "TRV-abc123"), worktree);
    EXPECT_EQ(context::worktree_path_for(root, "TRV-gone"), root);
    // `.worktrees/..` is an existing directory, so the directory test alone would accept it;
    // refusing the id is what gives the code root.
    EXPECT_EQ(context::worktree_path_for(root, ".."), root);
    EXPECT_EQ(context::worktree_path_for(root, "../app"), root);
}

}  // namespace
}  // namespace tarvic::git

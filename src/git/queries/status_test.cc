// Working-tree status on real repositories: the status map's words, the uncommitted count and test
// with their exclusions, and stash counts.
#include "git/queries/status.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::status {
namespace {

using testing::Sandbox;

// Builds throwaway repositories with real git commands and file writes, then compares what the
// status and stash functions answer with fixed expectations. Each test has its own Sandbox, so no
// state passes between tests. The order of edits, stagings and removals within a test matters,
// because it decides whether a change sits in the index, in the working tree or in both.
TEST(StatusMap, NamesEachChangedPathWithItsWord) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "mod.txt", "m\n", "add mod");
    sandbox.commit_file(dir, "del.txt", "d\n", "add del");
    sandbox.commit_file(dir, "both.txt", "b\n", "add both");
    sandbox.commit_file(dir, "kind.txt", "k\n", "add kind");
    Sandbox::write_file(dir / "staged.txt", "s\n");
    sandbox.git(dir, "add staged.txt");
    std::filesystem::create_directories(dir / "new/deep");
    // An untracked file in a new folder is expected under its full path, not as one entry for the
    // folder.
    Sandbox::write_file(dir / "new/deep/u.txt", "u\n");
    Sandbox::write_file(dir / "mod.txt", "M\n");
    std::filesystem::remove(dir / "del.txt");
    // The new text is staged and the file then removed, so both.txt is modified in the index and
    // deleted in the working tree. The single word expected for it is "modified": the staged
    // change wins.
    Sandbox::write_file(dir / "both.txt", "B\n");
    sandbox.git(dir, "add both.txt");
    std::filesystem::remove(dir / "both.txt");
    // A regular file replaced by a symlink is a type change, which has none of the four words, so
    // kind.txt is absent from the expected map.
    std::filesystem::remove(dir / "kind.txt");
    std::filesystem::create_symlink("mod.txt", dir / "kind.txt");

    auto map = get_git_status_map(dir / "new");  // found upwards
    ASSERT_TRUE(map.ok()) << map.error();
    const StatusMap expected = {
        {"staged.txt", "added"}, {"new/deep/u.txt", "added"}, {"mod.txt", "modified"},
        {"del.txt", "deleted"},  {"both.txt", "modified"},
    };
    EXPECT_EQ(*map, expected);
}

TEST(StatusMap, FailuresCarryTheirPrefix) {
    Sandbox sandbox;
    std::filesystem::create_directories(sandbox / "plain");
    // The search goes upwards, so this fails only while no folder above the sandbox is a
    // repository either.
    auto map = get_git_status_map(sandbox / "plain");
    ASSERT_FALSE(map.ok());
    EXPECT_TRUE(map.error().starts_with("Failed to open git repository: could not find repository"))
        << map.error();
}

TEST(Uncommitted, CountsTrackedChangesButNotUntrackedOrReservedOnes) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / ".tarvic");
    sandbox.commit_file(dir, ".tarvic/state", "s\n", "add state");
    // Lies beside the ".tarvic" folder, not in it: the exclusion is a plain text prefix, so this
    // name is covered too.
    sandbox.commit_file(dir, ".tarvicrc", "r\n", "add rc");
    // Opens the repository anew on each call. The count does not refresh the index from disk, so a
    // handle kept from before `git add` could answer from the old index.
    const auto count = [&] { return count_uncommitted_files(*repo::open(dir)).value(); };
    const auto dirty = [&] { return has_uncommitted_changes(*repo::open(dir)).value(); };

    Sandbox::write_file(dir / "untracked.txt", "u\n");
    Sandbox::write_file(dir / ".tarvic/state", "S\n");
    Sandbox::write_file(dir / ".tarvicrc", "R\n");
    EXPECT_EQ(count(), 0u);
    EXPECT_FALSE(dirty());

    Sandbox::write_file(dir / "README.md", "changed\n");
    Sandbox::write_file(dir / "staged.txt", "s\n");
    sandbox.git(dir, "add staged.txt");
    // The two are README.md, changed but not staged, and staged.txt, newly added; untracked.txt
    // and both reserved paths are still changed and still left out.
    EXPECT_EQ(count(), 2u);
    EXPECT_TRUE(dirty());
}

// A file git keeps out of the working tree (skip-worktree, absent: outside a sparse checkout's
// cone) is unchanged to every question, as `git status` says; a change staged to its entry counts.
TEST(Uncommitted, FilesOutsideASparseCheckoutAreUnchanged) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "in/i.txt", "i\n", "add in");
    sandbox.commit_file(dir, "out/o.txt", "o\n", "add out");
    sandbox.commit_file(dir, "out/p.txt", "p\n", "add out");
    // Takes out/ off the disk and marks its two entries skip-worktree; the assertion below makes
    // sure the files are really absent before anything is asked.
    sandbox.git(dir, "sparse-checkout set --cone in");
    ASSERT_FALSE(std::filesystem::exists(dir / "out"));
    const auto count = [&] { return count_uncommitted_files(*repo::open(dir)).value(); };
    const auto dirty = [&] { return has_uncommitted_changes(*repo::open(dir)).value(); };
    const auto map = [&] {
        auto status = get_git_status_map(dir);
        EXPECT_TRUE(status.ok());
        // EXPECT_TRUE does not leave the lambda, so a failed result must not be dereferenced here.
        return status.ok() ? *status : StatusMap{};
    };
    EXPECT_EQ(sandbox.git_output(dir, "status --porcelain"), "");
    EXPECT_EQ(count(), 0u);
    EXPECT_FALSE(dirty());
    EXPECT_EQ(map(), StatusMap{});

    Sandbox::write_file(dir / "in/i.txt", "changed\n");
    // Stores the changed text as a blob without staging in/i.txt, so that file stays an unstaged
    // change while the blob serves as the new index content of out/o.txt.
    const std::string blob = sandbox.git_output(dir, "hash-object -w in/i.txt");
    sandbox.git(dir, "update-index --cacheinfo 100644," + blob + ",out/o.txt");
    // The entry needs the mark along with its new blob: without it the absent file would also
    // count as deleted in the working tree.
    sandbox.git(dir, "update-index --skip-worktree out/o.txt");
    EXPECT_EQ(sandbox.git_output(dir, "status --porcelain"), " M in/i.txt\nM  out/o.txt");
    EXPECT_EQ(count(), 2u);
    EXPECT_TRUE(dirty());
    EXPECT_EQ(map(), (StatusMap{{"in/i.txt", "modified"}, {"out/o.txt", "modified"}}));
}

TEST(Stashes, CountsEntriesAndZeroWithoutARepository) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_EQ(stash::count_stashes(dir), 0u);
    for (int i = 0; i < 3; ++i) {
        // Each stash puts README.md back, so every round has to change it again; with nothing
        // changed, `git stash` would add no entry.
        Sandbox::write_file(dir / "README.md", "edit " + std::to_string(i) + "\n");
        sandbox.git(dir, "stash -q");
    }
    EXPECT_EQ(stash::count_stashes(dir), 3u);
    std::filesystem::create_directories(sandbox / "plain");
    EXPECT_EQ(stash::count_stashes(sandbox / "plain"), 0u);
}

}  // namespace
}  // namespace tarvic::git::status

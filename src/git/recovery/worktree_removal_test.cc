// Worktree folders moved aside before they are deleted: what a removal cut off leaves is deleted
// by a later run, what a running removal holds is not, and a record cut off while it was written
// deletes nothing.
#include "git/recovery/worktree_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/worktree.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;
namespace stdfs = std::filesystem;

class WorktreeRemovalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = sandbox.make_repository("app");
        records = root / ".git" / "tarvic-removing";
        sandbox.git(root, "worktree add -q -b artifact/TRV-1 .worktrees/TRV-1");
    }

    // The names in the folder, sorted.
    static std::vector<std::string> names(const stdfs::path& folder) {
        std::vector<std::string> found;
        std::error_code ignored;
        for (const auto& entry : stdfs::directory_iterator(folder, ignored)) {
            found.push_back(entry.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // What a removal killed after its move leaves: the moved folder and its record.
    stdfs::path leave_moved(const std::string& name, const std::string& recorded_parent) {
        const stdfs::path moved = root / ".worktrees" / name;
        Sandbox::write_file(moved / "src" / "a.txt", "a\n");
        Sandbox::write_file(records / name, recorded_parent);
        return moved;
    }

    Sandbox sandbox;
    stdfs::path root;
    stdfs::path records;
};

TEST_F(WorktreeRemovalTest, ARemovalLeavesNothingAside) {
    ASSERT_TRUE(worktree::remove_worktree(root, "TRV-1").ok());
    EXPECT_EQ(names(root / ".worktrees"), std::vector<std::string>{});
    EXPECT_EQ(names(records), std::vector<std::string>{});
    EXPECT_FALSE(stdfs::exists(root / ".git" / "worktrees" / "TRV-1"));
}

TEST_F(WorktreeRemovalTest, LeftoversGoUnlessTheirRemovalStillRuns) {
    const Repository main = *repo::open(root);
    const std::string prefix(worktree_removal::MOVED_PREFIX);
    const stdfs::path cut_off =
        leave_moved(prefix + "cutoff000001", (root / ".worktrees").string());
    // Cut off while the record was written: its parent is not whole, and nothing there is taken.
    const stdfs::path partial = leave_moved(prefix + "partial00001", root.string());
    // Cut off right after the record was made: empty, as one in the making is.
    const stdfs::path empty = leave_moved(prefix + "empty0000001", "");
    // A removal that runs: moved, its record locked.
    auto running = worktree_removal::MovedAside::move(main, root / ".worktrees" / "TRV-1");
    ASSERT_TRUE(running.ok()) << running.error().message();

    worktree_removal::remove_leftovers(main);
    EXPECT_FALSE(stdfs::exists(cut_off));
    EXPECT_TRUE(stdfs::exists(partial / "src" / "a.txt"));
    EXPECT_TRUE(stdfs::exists(empty / "src" / "a.txt"));
    const std::vector<std::string> left = names(records);
    const std::string moved = *std::find_if(left.begin(), left.end(), [&](const auto& name) {
        return name != prefix + "empty0000001";
    });
    std::vector<std::string> expected{prefix + "empty0000001", moved};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(stdfs::exists(root / ".worktrees" / moved / "README.md"));

    // Put back, the worktree is as it was and its record is gone.
    ASSERT_TRUE(running->put_back().ok());
    EXPECT_EQ(sandbox.git_output(root / ".worktrees" / "TRV-1", "status --porcelain"), "");
    EXPECT_EQ(names(records), std::vector<std::string>{prefix + "empty0000001"});
}

// A record a removal cut off right after making it stays empty and names no folder: it goes once
// its maker is gone beyond doubt (unlocked, and empty for longer than a maker takes to lock it),
// while one a removal is making (locked) stays, whatever its age.
TEST_F(WorktreeRemovalTest, AnEmptyRecordLeftByACutGoes) {
    const Repository main = *repo::open(root);
    const std::string prefix(worktree_removal::MOVED_PREFIX);
    Sandbox::write_file(records / (prefix + "leftover0001"), "");
    testing::set_time(records / (prefix + "leftover0001"), std::chrono::hours(1));
    const stdfs::path making = records / (prefix + "making000001");
    auto made = platform::NewFile::create(AT_FDCWD, making.string());
    ASSERT_TRUE(made.ok()) << made.error().message();
    testing::set_time(making, std::chrono::hours(1));

    worktree_removal::remove_leftovers(main);
    EXPECT_EQ(names(records), std::vector<std::string>{prefix + "making000001"});
    EXPECT_TRUE(stdfs::exists(root / ".worktrees" / "TRV-1" / "README.md"));
}

}  // namespace
}  // namespace tarvic::git

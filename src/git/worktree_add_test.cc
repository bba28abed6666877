// Adding a worktree all or nothing on real repositories: git's layout and a whole checkout, a
// failure that takes away what the add made, an unfinished worktree given back whole with the
// files changed in it, an add under way in another process refused at once, and the refusal of
// commands that would commit from an unfinished worktree.
#include "git/worktree_add.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>

#include "git/damage_watch.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "git/worktree.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr const char* ADDED_ID = "TRV-abc123";
constexpr const char* ADDED_BRANCH = "artifact/TRV-abc123";

class WorktreeAddTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = sandbox.make_repository("app");
        for (const char* name : {"a.txt", "src/b.txt", "src/deep/c.txt", "z.txt"}) {
            sandbox.commit_file(root, name, std::string(name) + " on main\n", name);
        }
        fs::create_directories(root / ".worktrees");
        folder = folder_of(ADDED_ID);
        entry = entry_of(ADDED_ID);
        sandbox.git(root, std::string("branch ") + ADDED_BRANCH);
    }

    fs::path folder_of(const std::string& id) { return root / ".worktrees" / id; }
    fs::path entry_of(const std::string& id) { return root / ".git" / "worktrees" / id; }

    // The worktree of `id` added on its branch "artifact/{id}", made first when missing.
    Result<void, GitRemoteError> add(const std::string& id = ADDED_ID) {
        const std::string branch = "artifact/" + id;
        sandbox.git(root, "branch -q " + branch, true);
        return worktree::add_worktree(*repo::open(root), id, branch, folder_of(id));
    }
    Result<std::optional<fs::path>, GitRemoteError> find() {
        return worktree::find_existing_worktree(*repo::open(root), ADDED_ID);
    }

    // The worktree as an add cut off during its checkout leaves it: locked "initializing" by a
    // process that is gone, its index not yet written, some files not yet there.
    void make_unfinished() {
        sandbox.git(root, std::string("worktree add -q --lock --reason initializing ") +
                              folder.string() + " " + ADDED_BRANCH);
        fs::remove(entry / "index");
        fs::remove(folder / "src" / "deep" / "c.txt");
        fs::remove(folder / "z.txt");
    }

    // The loose object file of the blob at `path` on main.
    fs::path blob_file(const std::string& path) {
        const std::string id = sandbox.rev(root, "main:" + path);
        return root / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    }

    Sandbox sandbox;
    fs::path root;
    fs::path folder;
    fs::path entry;
};

TEST_F(WorktreeAddTest, TheEntryIsGitsOwnAndTheCheckoutWhole) {
    ASSERT_TRUE(add().ok());
    const fs::path real_entry = fs::canonical(entry);
    EXPECT_EQ(Sandbox::read_file(entry / "gitdir"), folder.string() + "/.git\n");
    EXPECT_EQ(Sandbox::read_file(entry / "commondir"), "../..\n");
    EXPECT_EQ(Sandbox::read_file(entry / "HEAD"),
              std::string("ref: refs/heads/") + ADDED_BRANCH + "\n");
    EXPECT_EQ(Sandbox::read_file(folder / ".git"), "gitdir: " + real_entry.string() + "\n");
    EXPECT_FALSE(fs::exists(entry / "locked"));

    EXPECT_EQ(Sandbox::read_file(folder / "src" / "deep" / "c.txt"), "src/deep/c.txt on main\n");
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
    EXPECT_EQ(sandbox.git_output(root, "worktree list --porcelain"),
              "worktree " + root.string() + "\nHEAD " + sandbox.rev(root, "main") +
                  "\nbranch refs/heads/main\n\nworktree " + folder.string() + "\nHEAD " +
                  sandbox.rev(root, "main") + "\nbranch refs/heads/" + ADDED_BRANCH + "\n");
    // The index keeps what the checkout learned of each file it wrote.
    EXPECT_EQ(sandbox.git_output(folder, "ls-files --debug").find("mtime: 0:0"), std::string::npos);
    EXPECT_EQ(*find(), std::optional<fs::path>(folder / ""));
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID), std::nullopt);
}

TEST_F(WorktreeAddTest, AFailureTakesAwayWhatTheAddMade) {
    const fs::path damaged = blob_file("src/deep/c.txt");
    fs::permissions(damaged, fs::perms::owner_write, fs::perm_options::add);
    fs::resize_file(damaged, fs::file_size(damaged) / 2);
    const std::string blob = sandbox.rev(root, "main:src/deep/c.txt");
    // A folder the add makes, and one that was there (empty) before it.
    for (const std::string id : {"TRV-made01", "TRV-there2"}) {
        SCOPED_TRACE(id);
        const bool was_there = id == "TRV-there2";
        if (was_there) fs::create_directories(folder_of(id));
        const DamageWatch watch;
        ASSERT_FALSE(add(id).ok());
        // The object lies in the code root's repository; the worktree's folder does not stay.
        EXPECT_EQ(watch.text(), "Cannot read the repository at " + root.string() + ": object " +
                                    blob + " is damaged (its stream ends early)");
        EXPECT_EQ(fs::exists(folder_of(id)), was_there);
        if (was_there) EXPECT_TRUE(fs::is_empty(folder_of(id)));
        EXPECT_FALSE(fs::exists(entry_of(id)));
        EXPECT_EQ(sandbox.git_output(root, "worktree list --porcelain").find(id),
                  std::string::npos);
    }
}

TEST_F(WorktreeAddTest, OnlyAnAbsentOrEmptyFolderIsTaken) {
    Sandbox::write_file(folder / "mine.txt", "mine\n");
    auto added = add();
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), GitRemoteError::unknown("Failed to create worktree: worktree "
                                                     "directory '" +
                                                     folder.string() + "' already exists"));
    EXPECT_EQ(Sandbox::read_file(folder / "mine.txt"), "mine\n");
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(WorktreeAddTest, AnUnfinishedWorktreeIsGivenBackWholeKeepingItsChangedFiles) {
    make_unfinished();
    Sandbox::write_file(folder / "a.txt", "changed in the unfinished worktree\n");
    Sandbox::write_file(folder / "new.txt", "made there\n");
    // git itself takes it for a worktree; nothing here does.
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
              worktree::never_finished_text(ADDED_ID));
    EXPECT_EQ(*find(), std::nullopt);
    ASSERT_TRUE(fs::exists(entry));

    auto added = add();
    ASSERT_TRUE(added.ok()) << added.error().debug_form();
    EXPECT_EQ(Sandbox::read_file(folder / "z.txt"), "z.txt on main\n");
    EXPECT_EQ(Sandbox::read_file(folder / "src" / "deep" / "c.txt"), "src/deep/c.txt on main\n");
    EXPECT_EQ(Sandbox::read_file(folder / "a.txt"), "changed in the unfinished worktree\n");
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), " M a.txt\n?? new.txt");
    EXPECT_FALSE(fs::exists(entry / "locked"));
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID), std::nullopt);
    EXPECT_EQ(*find(), std::optional<fs::path>(folder / ""));
}

TEST_F(WorktreeAddTest, AnAddCutOffBeforeItWroteItsReasonIsUnfinishedToo) {
    // Nothing but the lock, still empty: the folder was not made yet.
    fs::create_directories(entry);
    Sandbox::write_file(entry / "locked", "");
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
              worktree::never_finished_text(ADDED_ID));
    EXPECT_EQ(*find(), std::nullopt);
    ASSERT_TRUE(add().ok());
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
    EXPECT_FALSE(fs::exists(entry / "locked"));
}

TEST_F(WorktreeAddTest, TheFileACheckoutWasWritingWhenCutOffIsWrittenWhole) {
    // The last file the cut-off checkout reached is src/b.txt ("src/b.txt on main\n"): empty or
    // with its first bytes it was being written; with anything else someone changed it.
    const struct {
        const char* held;
        const char* after;
    } cases[] = {
        {"", "src/b.txt on main\n"},
        {"src/b.t", "src/b.txt on main\n"},
        {"src/b.txt on main, and more\n", "src/b.txt on main, and more\n"},
        {"changed\n", "changed\n"},
    };
    for (const auto& [held, after] : cases) {
        SCOPED_TRACE(held);
        make_unfinished();
        Sandbox::write_file(folder / "src" / "b.txt", held);
        ASSERT_TRUE(add().ok());
        EXPECT_EQ(Sandbox::read_file(folder / "src" / "b.txt"), after);
        EXPECT_EQ(Sandbox::read_file(folder / "z.txt"), "z.txt on main\n");
        sandbox.git(root, "worktree remove --force " + folder.string());
    }
}

TEST_F(WorktreeAddTest, AnAddUnderWayIsRefusedAtOnce) {
    make_unfinished();
    // The maker: another open file description holding the lock, as another process would.
    auto maker = platform::open_fd(entry / "locked", O_RDONLY);
    ASSERT_TRUE(maker.ok());
    ASSERT_EQ(::flock(maker->get(), LOCK_EX | LOCK_NB), 0);
    const auto under_way = GitRemoteError::unknown(worktree::under_way_text(ADDED_ID));
    EXPECT_EQ(worktree::under_way_text(ADDED_ID),
              "start-working of TRV-abc123 is under way in another process; try again when it "
              "ends.");
    EXPECT_EQ(find().error(), under_way);
    EXPECT_EQ(add().error(), under_way);
    EXPECT_EQ(worktree::unfinished_refusal(root, ADDED_ID),
              "The worktree of TRV-abc123 was never finished; run `tarvic artifact start-working "
              "TRV-abc123` again. Nothing was changed.");
    EXPECT_FALSE(fs::exists(folder / "z.txt"));
    ASSERT_TRUE(fs::exists(entry / "locked"));

    maker->reset();
    ASSERT_TRUE(add().ok());
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
}

TEST_F(WorktreeAddTest, AnUnfinishedEntryWhoseFolderIsGoneIsPruned) {
    make_unfinished();
    fs::remove_all(folder);
    auto found = find();
    ASSERT_TRUE(found.ok()) << found.error().debug_form();
    EXPECT_EQ(*found, std::nullopt);
    EXPECT_FALSE(fs::exists(entry));
    ASSERT_TRUE(add().ok());
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
}

TEST_F(WorktreeAddTest, OnlyGitsInitializingLockMarksAnAdd) {
    // A worktree its user locked, with a reason or none, is a worktree like any other.
    for (const auto& [id, lock] :
         {std::pair{"TRV-lock01", "worktree lock"},
          std::pair{"TRV-lock02", "worktree lock --reason 'on a stick'"}}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(add(id).ok());
        sandbox.git(root, std::string(lock) + " " + folder_of(id).string());
        auto found = worktree::find_existing_worktree(*repo::open(root), id);
        EXPECT_EQ(*found, std::optional<fs::path>(folder_of(id) / ""));
        EXPECT_EQ(worktree::unfinished_refusal(root, id), std::nullopt);
    }
}

}  // namespace
}  // namespace tarvic::git

// Giving back an unfinished worktree on real repositories, where its user did more than change
// files: a folder replaced by a link (to anywhere) or a file is kept and named, nothing written or
// removed below it; a kept file that matches what an earlier index knew of it in size and times
// is still seen changed; an entry that a removal cut off left is pruned as git prunes it.
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/worktree_add_fixture.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::ADDED_BRANCH;
using testing::Sandbox;
using testing::WorktreeAddTest;

TEST_F(WorktreeAddTest, AFolderReplacedByALinkOrAFileIsKeptAndNothingWrittenBelowIt) {
    // The cut-off checkout was writing src/deep/c.txt (its first bytes there), z.txt was not
    // reached; the user then put something of theirs where the branch has a folder. Outside the
    // worktree lies a folder of theirs holding files of the branch's names, one of them a
    // beginning of the version the checkout was writing.
    const fs::path outside = sandbox.root() / "outside";
    const struct {
        const char* blocking;
        const char* link_to;  // none: a file
    } cases[] = {
        {"src/deep", "outside/deep"},
        {"src", "outside"},
        {"src/deep", "outside/absent"},
        {"src/deep", nullptr},
    };
    // Every file in the outside folder, "path: content" each, in the order of their paths.
    const auto outside_files = [&] {
        std::vector<std::string> files;
        for (const auto& file : fs::recursive_directory_iterator(outside)) {
            if (!file.is_regular_file()) continue;
            files.push_back(fs::relative(file.path(), outside).string() + ": " +
                            Sandbox::read_file(file.path()));
        }
        std::sort(files.begin(), files.end());
        std::string text;
        for (const std::string& file : files) text += file + "|";
        return text;
    };
    for (const auto& [blocking, link_to] : cases) {
        SCOPED_TRACE(std::string(blocking) + " -> " + (link_to ? link_to : "(a file)"));
        fs::remove_all(outside);
        Sandbox::write_file(outside / "b.txt", "mine\n");
        Sandbox::write_file(outside / "deep" / "c.txt", "src/de");
        cut_off_at("src/deep/c.txt", "src/de");
        const fs::path path = folder / blocking;
        fs::remove_all(path);
        if (link_to != nullptr) {
            fs::create_directory_symlink(sandbox.root() / link_to, path);
        } else {
            Sandbox::write_file(path, "my notes\n");
        }

        auto added = add();
        ASSERT_TRUE(added.ok()) << added.error().debug_form();
        EXPECT_EQ(*added, std::vector<std::string>{blocking});
        EXPECT_EQ(outside_files(), "b.txt: mine\n|deep/c.txt: src/de|");
        if (link_to != nullptr) {
            EXPECT_EQ(fs::read_symlink(path), sandbox.root() / link_to);
        } else {
            EXPECT_EQ(Sandbox::read_file(path), "my notes\n");
        }
        // The rest is given back whole, and git sees what the user did.
        EXPECT_EQ(Sandbox::read_file(folder / "z.txt"), "z.txt on main\n");
        EXPECT_EQ(Sandbox::read_file(folder / "a.txt"), "a.txt on main\n");
        const std::string blocked_status = std::string(blocking) == "src"
                                               ? " D src/b.txt\n D src/deep/c.txt\n?? src"
                                               : " D src/deep/c.txt\n?? src/deep";
        EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), blocked_status);
        EXPECT_FALSE(fs::exists(entry / "locked"));
        sandbox.git(root, "worktree remove --force " + folder.string());
    }
}

TEST_F(WorktreeAddTest, AKeptFileAsLargeAndAsOldAsTheEarlierIndexKnewItIsSeenChanged) {
    // Cut off after the index was written; the user then rewrote z.txt with as many bytes, in
    // the same second as the checkout: the index's entry matches the file in size and times.
    sandbox.git(root, std::string("worktree add -q --lock --reason initializing ") +
                          folder.string() + " " + ADDED_BRANCH);
    Sandbox::write_file(folder / "z.txt", "Z.TXT ON MAIN\n");
    // Older than the index, so that neither git nor libgit2 looks at it for being as new.
    testing::set_time(folder / "z.txt", std::chrono::hours(1));
    {
        auto worktree = repo::open(folder);
        ASSERT_TRUE(worktree.ok());
        git_index* index_raw = nullptr;
        ASSERT_EQ(git_repository_index(&index_raw, worktree->get()), 0);
        const IndexPtr index(index_raw);
        git_index_entry stale = *git_index_get_bypath(index.get(), "z.txt", 0);
        struct stat info {};
        ASSERT_EQ(::lstat((folder / "z.txt").c_str(), &info), 0);
        stale.ctime = {static_cast<int32_t>(info.st_ctim.tv_sec),
                       static_cast<uint32_t>(info.st_ctim.tv_nsec)};
        stale.mtime = {static_cast<int32_t>(info.st_mtim.tv_sec),
                       static_cast<uint32_t>(info.st_mtim.tv_nsec)};
        stale.dev = static_cast<uint32_t>(info.st_dev);
        stale.ino = static_cast<uint32_t>(info.st_ino);
        stale.uid = info.st_uid;
        stale.gid = info.st_gid;
        stale.file_size = static_cast<uint32_t>(info.st_size);
        ASSERT_EQ(git_index_add(index.get(), &stale), 0);
        ASSERT_EQ(git_index_write(index.get()), 0);
    }
    ASSERT_EQ(sandbox.git_output(folder, "status --porcelain"), "");

    auto added = add();
    ASSERT_TRUE(added.ok()) << added.error().debug_form();
    EXPECT_EQ(*added, std::vector<std::string>{"z.txt"});
    EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), " M z.txt");
    EXPECT_EQ(sandbox.git_output(folder, "diff --stat"),
              " z.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)");
    auto worktree = repo::open(folder);
    ASSERT_TRUE(worktree.ok());
    unsigned int status = 0;
    ASSERT_EQ(git_status_file(&status, worktree->get(), "z.txt"), 0);
    EXPECT_EQ(status, GIT_STATUS_WT_MODIFIED);
}

TEST_F(WorktreeAddTest, AnEntryARemovalCutOffLeftIsPruned) {
    // A removal moved the folder aside and was cut off while it pruned the entry: git's own prune
    // takes such an entry away, as the start does. One its user locked stays, as git keeps it.
    const struct {
        std::vector<std::string> left;
        bool pruned;
    } cases[] = {
        {{"index"}, true},
        {{"HEAD", "commondir", "tarvic-add"}, true},
        {{"index", "locked"}, false},
    };
    for (const auto& [left, pruned] : cases) {
        SCOPED_TRACE(left.front() + " of " + std::to_string(left.size()));
        ASSERT_TRUE(add().ok());
        Sandbox::write_file(entry / "locked", "on a stick\n");
        Sandbox::write_file(entry / "tarvic-add", "checkout\n");
        fs::remove_all(folder);
        for (const auto& file : fs::directory_iterator(entry)) {
            if (std::find(left.begin(), left.end(), file.path().filename()) == left.end()) {
                fs::remove_all(file.path());
            }
        }
        EXPECT_EQ(*find(), std::nullopt);
        auto added = add();
        if (pruned) {
            ASSERT_TRUE(added.ok()) << added.error().debug_form();
            EXPECT_EQ(sandbox.git_output(folder, "status --porcelain"), "");
            EXPECT_EQ(*find(), std::optional<fs::path>(folder / ""));
            sandbox.git(root, "worktree remove --force " + folder.string());
        } else {
            ASSERT_FALSE(added.ok());
            EXPECT_EQ(added.error(),
                      GitRemoteError::unknown("Failed to create worktree: failed to make "
                                              "directory '" +
                                              entry.string() + "': directory exists"));
            EXPECT_EQ(Sandbox::read_file(entry / "locked"), "on a stick\n");
            EXPECT_FALSE(fs::exists(folder));
        }
    }
}

}  // namespace
}  // namespace tarvic::git

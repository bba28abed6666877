// The index file read without libgit2 gives the files and settings libgit2's index gives, once,
// and the forms not read here are refused rather than misread.
#include "git/diff/early_check.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "git/diff/test_index.h"
#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::load_index;
using testing::Loaded;
using testing::Sandbox;

// The entries of libgit2's index, each as "path stage mode id size inode mtime ctime", the
// tracked files and the other entries apart; and the same of an index file read here.
std::string library_entries(git_index* index) {
    std::string files;
    std::string others;
    for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        const bool other = GIT_INDEX_ENTRY_STAGE(entry) != 0 ||
                           entry->mode == GIT_FILEMODE_COMMIT ||
                           (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
        if (other) {
            others += std::string(entry->path) + "\n";
            continue;
        }
        files += std::string(entry->path) + " " + ObjectId::from(entry->id).hex() + " " +
                 std::to_string(entry->mode) + " " + std::to_string(entry->file_size) + " " +
                 std::to_string(entry->ino) + " " + std::to_string(entry->mtime.seconds) + "." +
                 std::to_string(entry->mtime.nanoseconds) + " " +
                 std::to_string(entry->ctime.seconds) + "." +
                 std::to_string(entry->ctime.nanoseconds) + "\n";
    }
    return files + "others:\n" + others;
}

std::string entries_read(const IndexFile& index) {
    std::string files;
    for (const TrackedFile& file : index.input.files) {
        files += std::string(file.path) + " " + file.id.hex() + " " + std::to_string(file.mode) +
                 " " + std::to_string(file.size) + " " + std::to_string(file.inode) + " " +
                 std::to_string(file.mtime_seconds) + "." + std::to_string(file.mtime_nanoseconds) +
                 " " + std::to_string(file.ctime_seconds) + "." +
                 std::to_string(file.ctime_nanoseconds) + "\n";
    }
    std::string others;
    for (const std::string& path : index.input.settings.other_paths) others += path + "\n";
    return files + "others:\n" + others;
}

// A repository whose index holds every kind of entry: files in folders, an executable, a link,
// an attribute file, a file only intended to be added, a submodule and a conflict's stages.
std::filesystem::path varied_index(Sandbox& sandbox) {
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / "src/deep");
    sandbox.commit_file(dir, "src/deep/a.txt", "a\n", "a");
    sandbox.commit_file(dir, "src/.gitattributes", "*.txt text\n", "attributes");
    sandbox.commit_file(dir, "conflict.txt", "base\n", "base");
    Sandbox::write_file(dir / "run.sh", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::filesystem::create_symlink("src/deep/a.txt", dir / "link");
    sandbox.git(dir, "add run.sh link");
    sandbox.git(dir, "commit -q -m more");
    sandbox.git(dir, "update-index --add --cacheinfo 160000," + std::string(40, '1') + ",sub");
    sandbox.git(dir, "commit -q -m sub");
    sandbox.git(dir, "checkout -q -b other");
    sandbox.commit_file(dir, "conflict.txt", "other\n", "other");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "conflict.txt", "main\n", "main");
    sandbox.git(dir, "merge -q other", true);
    Sandbox::write_file(dir / "intended.txt", "i\n");
    sandbox.git(dir, "add -N intended.txt");
    return dir;
}

// The index is read once, as libgit2 reads it, and its check serves libgit2's index where that
// was read from the same file; a file written since is read again.
TEST(EarlyCheck, ReadsTheIndexAsLibgit2DoesAndOnlyOnce) {
    Sandbox sandbox;
    const auto dir = varied_index(sandbox);
    Sandbox::write_file(dir / "src/deep/a.txt", "changed\n");
    struct stat written {};
    ASSERT_EQ(::stat((dir / ".git/index").c_str(), &written), 0);
    Workers workers(REPORT_WORKERS);
    const auto early = EarlyCheck::start(dir, workers);
    ASSERT_NE(early, nullptr);
    const Loaded loaded = load_index(dir);
    const auto read = index_file_of(loaded.index.get(), early.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read, early->index());
    EXPECT_EQ(entries_read(*read), library_entries(loaded.index.get()));
    // The time that tells racy entries is that of the very file read.
    EXPECT_EQ(read->input.settings.index_written, written.st_mtim.tv_sec);
    EXPECT_EQ(read->input.settings.other_paths.size(), 5U);  // sub, intended, three stages
    EXPECT_TRUE(read->input.settings.attribute_directories.contains("src"));
    // The check: the one file changed.
    const CheckResult* result = early->result();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->changed.size(), 1U);
    EXPECT_EQ(read->input.files[result->changed[0].file].path, "src/deep/a.txt");
    EXPECT_EQ(result->paths, check_index(*read, (dir / "").string(), nullptr)->paths);
    // libgit2's index read from another file: that file is read.
    sandbox.git(dir, "add src/deep/a.txt");
    const Loaded again = load_index(dir);
    const auto other = index_file_of(again.index.get(), early.get());
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, early->index());
    EXPECT_EQ(entries_read(*other), library_entries(again.index.get()));
    // The file changed since libgit2 read it: none, rather than libgit2's entries judged by
    // another file's time.
    sandbox.git(dir, "rm -q --cached run.sh");
    EXPECT_EQ(index_file_of(again.index.get(), nullptr), nullptr);
}

TEST(EarlyCheck, ReadsAheadTheBlobsOfTheFilesWhoseContentDiffers) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "changed.txt", "one\n", "changed");
    sandbox.commit_file(dir, "touched.txt", "two\n", "touched");
    sandbox.git(dir, "repack -q -a -d");
    Sandbox::write_file(dir / "changed.txt", "one and more\n");
    // Written again as it was: its stat data differ, its content does not.
    Sandbox::write_file(dir / "touched.txt", "two\n");
    const auto packed = std::make_shared<PackedBlobs>(dir / ".git/objects");
    Workers workers(REPORT_WORKERS);
    ReadAhead ahead(packed, workers);
    const auto index = read_index_file(dir / ".git/index");
    ASSERT_NE(index, nullptr);
    (void)check_index(*index, (dir / "").string(), &workers, &ahead);
    ahead.finish();
    EXPECT_EQ(packed->kept(), 1U);
    const auto blob =
        packed->read(*ObjectId::from_hex(sandbox.git_output(dir, "rev-parse HEAD:changed.txt")));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(*blob, "one\n");
    EXPECT_EQ(packed->kept(), 1U);
}

TEST(EarlyCheck, RefusesTheFormsItDoesNotRead) {
    struct Case {
        const char* name;
        const char* command;
    };
    for (const Case& c : {
             Case{"version 4", "update-index --index-version 4"},
             Case{"split index", "update-index --split-index"},
         }) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto dir = sandbox.make_repository("app");
        sandbox.commit_file(dir, "a.txt", "a\n", "a");
        sandbox.git(dir, c.command);
        Workers workers(REPORT_WORKERS);
        const auto early = EarlyCheck::start(dir, workers);
        ASSERT_NE(early, nullptr);
        EXPECT_EQ(early->index(), nullptr);
        EXPECT_EQ(early->result(), nullptr);
    }
    // A code root whose .git is a file (a linked worktree's): nothing is started.
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "worktree add -q " + testing::shell_quote((dir / "wt").string()));
    Workers workers(REPORT_WORKERS);
    EXPECT_EQ(EarlyCheck::start(dir / "wt", workers), nullptr);
    EXPECT_EQ(workers.started(), 0U);
}

}  // namespace
}  // namespace tarvic::git::diff

// The index file read without libgit2 gives the files and settings libgit2's index gives, and the
// forms not read here are refused rather than misread.
#include "git/diff/early_check.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <memory>

#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// The input libgit2's index of `dir` gives, with the settings a check made early has; the paths
// point into the index, which is kept with it.
struct LibraryInput {
    Repository repository;
    IndexPtr index;
    CheckInput input;
};

LibraryInput library_input(const std::filesystem::path& dir, const std::string& root) {
    Repository repository = std::move(repo::open(dir)).value();
    git_index* raw = nullptr;
    EXPECT_EQ(git_repository_index(&raw, repository.get()), 0);
    IndexPtr index(raw);
    CheckInput input = check_input(index.get(), root);
    struct stat written {};
    if (::stat((dir / ".git/index").c_str(), &written) == 0) {
        input.settings.index_written = written.st_mtim.tv_sec;
    }
    return {std::move(repository), std::move(index), std::move(input)};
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

TEST(EarlyCheck, ReadsTheIndexAsLibgit2Does) {
    Sandbox sandbox;
    const auto dir = varied_index(sandbox);
    Sandbox::write_file(dir / "src/deep/a.txt", "changed\n");
    const std::string root = (dir / "").string();
    const auto early = check_early(root, dir / ".git");
    ASSERT_TRUE(early.has_value());
    const LibraryInput from_library = library_input(dir, root);
    const CheckInput& library = from_library.input;
    EXPECT_TRUE(same_input(early->index->input, library));
    EXPECT_EQ(early->index->input.settings.other_paths.size(), 5U);  // sub, intended, three stages
    EXPECT_TRUE(early->index->input.settings.attribute_directories.contains("src"));
    // The check made early is the check made from libgit2's index.
    const CheckResult late = check_tracked_files(library.files, early->index->input.settings);
    ASSERT_EQ(early->result.changed.size(), late.changed.size());
    ASSERT_EQ(early->result.changed.size(), 1U);
    EXPECT_EQ(library.files[early->result.changed[0].file].path, "src/deep/a.txt");
    EXPECT_EQ(early->result.paths, late.paths);
    // A changed index no longer gives the same input.
    sandbox.git(dir, "add src/deep/a.txt");
    EXPECT_FALSE(same_input(early->index->input, library_input(dir, root).input));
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
    ReadAhead ahead(packed);
    ASSERT_TRUE(check_early((dir / "").string(), dir / ".git", &ahead).has_value());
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
        EXPECT_FALSE(check_early((dir / "").string(), dir / ".git").has_value());
    }
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_FALSE(check_early((dir / "").string(), dir / "nowhere").has_value());
}

}  // namespace
}  // namespace tarvic::git::diff

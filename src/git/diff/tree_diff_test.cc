// Tree diffs limited to the differing paths give the deltas of libgit2's full tree diff.
#include "git/diff/tree_diff.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

TreePtr tree(const Repository& repository, const std::string& revision) {
    git_object* raw = nullptr;
    EXPECT_EQ(git_revparse_single(&raw, repository.get(), (revision + "^{tree}").c_str()), 0);
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

// Each delta as "status old-path old-mode new-path new-mode", renames paired.
std::vector<std::string> deltas(git_diff* diff) {
    EXPECT_EQ(git_diff_find_similar(diff, nullptr), 0);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        out.push_back(std::string(1, git_diff_status_char(d->status)) + " " + d->old_file.path +
                      " " + std::to_string(d->old_file.mode) + " " + d->new_file.path + " " +
                      std::to_string(d->new_file.mode));
    }
    return out;
}

std::vector<std::string> full_diff(const Repository& repository, git_tree* a, git_tree* b) {
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_tree_to_tree(&raw, repository.get(), a, b, nullptr), 0);
    const DiffPtr diff(raw);
    return deltas(diff.get());
}

std::vector<std::string> limited_diff(const Repository& repository, git_tree* a, git_tree* b) {
    auto diff = tree_to_tree(repository, a, b, 0);
    EXPECT_TRUE(diff.ok()) << diff.error();
    return diff.ok() ? deltas(diff->get()) : std::vector<std::string>{};
}

TEST(TreeDiff, LimitedDiffHasTheDeltasOfTheFullOne) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    for (const char* folder : {"a/b/c", "a/d", "e", "f/g", "same/deep"}) {
        std::filesystem::create_directories(dir / folder);
    }
    for (const char* file : {"a/b/c/one.txt", "a/b/two.txt", "a/d/three.txt", "e/four.txt",
                             "f/g/five.txt", "same/deep/six.txt", "file-to-dir", "top.txt"}) {
        Sandbox::write_file(dir / file, std::string("content of ") + file + "\nline\nline\n");
    }
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m before");

    Sandbox::write_file(dir / "a/b/c/one.txt", "changed\n");  // deep edit
    sandbox.git(dir, "mv a/d/three.txt e/three-moved.txt");   // rename across folders
    sandbox.git(dir, "rm -q -r f");                           // a folder removed
    std::filesystem::remove(dir / "file-to-dir");             // file becomes folder
    std::filesystem::create_directories(dir / "file-to-dir");
    Sandbox::write_file(dir / "file-to-dir/inner.txt", "inner\n");
    std::filesystem::create_directories(dir / "new/deeper");
    Sandbox::write_file(dir / "new/deeper/seven.txt", "seven\n");  // a folder added
    std::filesystem::permissions(dir / "top.txt", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);  // mode only
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m after");

    const Repository repository = std::move(repo::open(dir)).value();
    const TreePtr before = tree(repository, "HEAD~1");
    const TreePtr after = tree(repository, "HEAD");
    const auto full = full_diff(repository, before.get(), after.get());
    EXPECT_EQ(full.size(), 7u);
    EXPECT_EQ(limited_diff(repository, before.get(), after.get()), full);
    EXPECT_EQ(limited_diff(repository, after.get(), before.get()),
              full_diff(repository, after.get(), before.get()));
    // Against nothing: every file added, or deleted.
    EXPECT_EQ(limited_diff(repository, nullptr, after.get()),
              full_diff(repository, nullptr, after.get()));
    EXPECT_EQ(limited_diff(repository, before.get(), nullptr),
              full_diff(repository, before.get(), nullptr));
    // The same tree on both sides: no delta at all.
    EXPECT_TRUE(limited_diff(repository, after.get(), after.get()).empty());

    auto paths = changed_paths(repository, before.get(), after.get());
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(*paths, (std::vector<std::string>{"a/b/c/one.txt", "a/d", "e/three-moved.txt", "f",
                                                "file-to-dir", "top.txt", "new"}));
}

}  // namespace
}  // namespace tarvic::git::diff

// Tree diffs limited to the differing paths give the deltas of libgit2's full tree diff.
#include "git/diff/tree_diff.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <functional>

#include "git/diff/early_check.h"
#include "git/diff/workdir_diff.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// The ^{tree} suffix peels a commit to its tree, as in "HEAD~1^{tree}", which is what makes the
// cast to git_tree hold. A failed lookup is recorded and gives a null tree, which the diffs below
// would take as an empty one.
TreePtr tree_at(const Repository& repository, const std::string& revision) {
    git_object* raw = nullptr;
    EXPECT_EQ(git_revparse_single(&raw, repository.get(), (revision + "^{tree}").c_str()), 0);
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

// Each delta as "status old-path old-mode new-path new-mode", renames paired.
std::vector<std::string> deltas(git_diff* diff) {
    // This changes the diff in place: a deletion and an addition that match become one R delta. A
    // limited diff therefore shows a rename only if its path list named both ends of it.
    EXPECT_EQ(git_diff_find_similar(diff, nullptr), 0);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        // Modes are printed in decimal, so a regular file's 0100644 reads 33188, and the side
        // where a file does not exist has mode 0.
        out.push_back(std::string(1, git_diff_status_char(d->status)) + " " + d->old_file.path +
                      " " + std::to_string(d->old_file.mode) + " " + d->new_file.path + " " +
                      std::to_string(d->new_file.mode));
    }
    return out;
}

// The reference answer: null options mean libgit2's defaults with no path list, matching the flags
// of 0 that limited_diff passes.
std::vector<std::string> full_diff(const Repository& repository, git_tree* a, git_tree* b) {
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_tree_to_tree(&raw, repository.get(), a, b, nullptr), 0);
    const DiffPtr diff(raw);
    return deltas(diff.get());
}

std::vector<std::string> limited_diff(const Repository& repository, git_tree* a, git_tree* b) {
    auto diff = tree_to_tree(repository, a, b, 0);
    EXPECT_TRUE(diff.ok()) << diff.error();
    // After a failure there is no diff to read; the empty list stands in, with the failure already
    // recorded above.
    return diff.ok() ? deltas(diff->get()) : std::vector<std::string>{};
}

TEST(TreeDiff, LimitedDiffHasTheDeltasOfTheFullOne) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    for (const char* folder : {"a/b/c", "a/d", "e", "f/g", "same/deep"}) {
        std::filesystem::create_directories(dir / folder);
    }
    // Each file's content names its own path, so no two blobs share an id and only the file moved
    // below can pair as an exact rename.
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
    // The blob id stays the same here, so the path is found only because the comparison looks at
    // modes as well as ids.
    std::filesystem::permissions(dir / "top.txt", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);  // mode only
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m after");

    const Repository repository = std::move(repo::open(dir)).value();
    const TreePtr before = tree_at(repository, "HEAD~1");
    const TreePtr after = tree_at(repository, "HEAD");
    const auto full = full_diff(repository, before.get(), after.get());
    // Seven after pairing: one.txt and top.txt modified, three.txt renamed, five.txt and the old
    // file-to-dir deleted, inner.txt and seven.txt added.
    EXPECT_EQ(full.size(), 7u);
    EXPECT_EQ(limited_diff(repository, before.get(), after.get()), full);
    EXPECT_EQ(limited_diff(repository, after.get(), before.get()),
              full_diff(repository, after.get(), before.get()));
    // Against nothing: every file added, or deleted.
    EXPECT_EQ(limited_diff(repository, nullptr, after.get()),
              full_diff(repository, nullptr, after.get()));
    // With no new tree the walk lists the old one's top names whole (a, e, f, file-to-dir, same,
    // top.txt), and a folder's name as a path limit takes in the files below it.
    EXPECT_EQ(limited_diff(repository, before.get(), nullptr),
              full_diff(repository, before.get(), nullptr));
    // The same tree on both sides: no delta at all.
    EXPECT_TRUE(limited_diff(repository, after.get(), after.get()).empty());

    // The order is part of the check. Old-side paths come in tree order and names only in the new
    // tree follow at the end of their level, so "new" is last. A folder gone from one side is
    // listed by its own name, hence "a/d" and "f" rather than the files in them.
    auto paths = changed_paths(repository, before.get(), after.get());
    ASSERT_TRUE(paths.ok());
    EXPECT_EQ(*paths, (std::vector<std::string>{"a/b/c/one.txt", "a/d", "e/three-moved.txt", "f",
                                                "file-to-dir", "top.txt", "new"}));
}

// The tree against the index, limited to the paths where they differ, gives the deltas of
// libgit2's full comparison, whatever the index holds.
TEST(TreeDiff, TreeToIndexHasTheDeltasOfTheFullOne) {
    using Change = std::function<void(Sandbox&, const std::filesystem::path&)>;
    const auto write = [](const std::filesystem::path& dir, const char* file, const char* text) {
        std::filesystem::create_directories((dir / file).parent_path());
        Sandbox::write_file(dir / file, text);
    };
    // Each change is applied on top of the same committed base. The count is of deltas after
    // rename pairing, and keeps two equally empty diffs from passing as agreement.
    const struct {
        const char* name;
        Change change;
        std::size_t deltas;
    } cases[] = {
        {"nothing staged", [](Sandbox&, const std::filesystem::path&) {}, 0},
        {"a deep edit and a new folder",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             write(dir, "a/b/c/one.txt", "changed\n");
             write(dir, "new/deeper/seven.txt", "seven\n");
             s.git(dir, "add -A");
         },
         2},
        {"a folder removed and a file turned into a folder",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             // The tree's file-to-dir finds file-to-dir/inner.txt at its place in the index, so it
             // is listed as missing; the inner file is listed afterwards, as an entry of the index
             // alone.
             s.git(dir, "rm -q -r f");
             s.git(dir, "rm -q file-to-dir");
             write(dir, "file-to-dir/inner.txt", "inner\n");
             s.git(dir, "add -A");
         },
         3},
        {"a folder turned into a file, a mode changed",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             // The index's "e" sorts before the tree's "e/", so the walk takes it as the index's
             // alone and then finds no entry left under the folder.
             s.git(dir, "rm -q -r e");
             write(dir, "e", "now a file\n");
             s.git(dir, "add e");
             // This sets the mode in the index entry alone; the file on disk keeps its own.
             s.git(dir, "update-index --chmod=+x top.txt");
         },
         3},
        {"names sorting just before and after a folder's",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             // '-' and '.' sort before '/', and '0' after it, so a-b and a.txt come ahead of the
             // files under a/ and a0 behind them. Were the folder compared as "a" without its
             // slash, the walk would stop at a-b and take the whole folder for missing.
             for (const char* file : {"a-b", "a.txt", "a0", "a/b/c/one.txt~", "same/deep0"}) {
                 write(dir, file, "beside\n");
             }
             s.git(dir, "add -A");
         },
         5},
        {"an entry added with intent to add",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             write(dir, "e/later.txt", "later\n");
             s.git(dir, "add -N e/later.txt");
         },
         1},
        {"the branch moved back, the index kept",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             write(dir, "a/b/c/one.txt", "committed, then undone\n");
             s.git(dir, "commit -q -am undone");
             // A soft reset moves only the branch, so the index still describes the undone commit.
             // A cache tree in it would too, which is why a folder may be passed over only when
             // its id equals that of HEAD's tree.
             s.git(dir, "reset -q --soft HEAD~1");
         },
         1},
        {"a merge conflict",
         [&](Sandbox& s, const std::filesystem::path& dir) {
             s.git(dir, "checkout -q -b other");
             write(dir, "e/four.txt", "theirs\n");
             s.git(dir, "commit -q -am theirs");
             s.git(dir, "checkout -q main");
             write(dir, "e/four.txt", "ours\n");
             s.git(dir, "commit -q -am ours");
             // Both branches rewrote the same line, so the merge leaves stages 1, 2 and 3 of
             // e/four.txt in the index. The walk must list the path once and step past all three.
             s.git(dir, "merge -q other", true);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto dir = sandbox.make_repository("app");
        for (const char* file : {"a/b/c/one.txt", "a/b/two.txt", "e/four.txt", "f/g/five.txt",
                                 "same/deep/six.txt", "file-to-dir", "top.txt"}) {
            write(dir, file, (std::string("content of ") + file + "\n").c_str());
        }
        sandbox.git(dir, "add -A");
        sandbox.git(dir, "commit -q -m base");
        c.change(sandbox, dir);

        // Opened only after the change, so that the index read here is the one the git commands
        // left.
        const Repository repository = std::move(repo::open(dir)).value();
        git_index* raw_index = nullptr;
        ASSERT_EQ(git_repository_index(&raw_index, repository.get()), 0);
        const IndexPtr index(raw_index);
        const TreePtr head = tree_at(repository, "HEAD");
        git_diff_options options;
        git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
        // Both sides of the comparison get the same flags, so that only the path limit can make
        // them differ.
        options.flags = workdir_flags();
        git_diff* raw = nullptr;
        ASSERT_EQ(git_diff_tree_to_index(&raw, repository.get(), head.get(), index.get(), &options),
                  0);
        const DiffPtr full(raw);
        const auto file = index_file_of(index.get(), nullptr);
        // With a null file tree_to_index falls back to the full diff, and the test would compare
        // libgit2 with itself.
        ASSERT_NE(file, nullptr);
        // Every folder compared, as where the index has no cache tree.
        IndexFile uncached = *file;
        // Only the copy loses its cache tree; the original still has what it was read with for the
        // second run below.
        uncached.cache_tree.reset();
        auto limited =
            tree_to_index(repository, head.get(), index.get(), workdir_flags(), &uncached);
        ASSERT_TRUE(limited.ok()) << limited.error();
        // Worked out once and kept for both comparisons, since deltas() alters the diff it is
        // given.
        const auto expected = deltas(full.get());
        EXPECT_EQ(expected.size(), c.deltas);
        EXPECT_EQ(deltas(limited->get()), expected);
        // The same where the folders the index's cache tree knows are passed over.
        auto passed =
            tree_to_index(repository, head.get(), index.get(), workdir_flags(), file.get());
        ASSERT_TRUE(passed.ok()) << passed.error();
        // A folder wrongly passed over would leave its paths out of the list, and its deltas would
        // be missing here.
        EXPECT_EQ(deltas(passed->get()), expected);
    }
}

}  // namespace
}  // namespace tarvic::git::diff

// The cache tree is read as git writes it, only from the very index file libgit2 read, and
// anything else in its place is refused.
#include "git/diff/cache_tree.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "git/diff/early_check.h"
#include "git/diff/target.h"
#include "git/diff/test_index.h"
#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::load_index;
using testing::Loaded;
using testing::Sandbox;

// The cache tree of the index file libgit2's index was read from.
std::optional<CacheTree> cache_tree_of(git_index* index) {
    const auto file = index_file_of(index, nullptr);
    return file ? file->cache_tree : std::nullopt;
}

ObjectId id_of(Sandbox& sandbox, const std::filesystem::path& dir, const std::string& name) {
    return *ObjectId::from_hex(sandbox.git_output(dir, "rev-parse " + name).substr(0, 40));
}

TEST(CacheTree, GivesTheFoldersGitKnowsTheTreesOf) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    for (const char* file : {"top.txt", "src/a.txt", "src/deep/b.txt", "doc/c.txt"}) {
        std::filesystem::create_directories((dir / file).parent_path());
        Sandbox::write_file(dir / file, file);
    }
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m files");
    {
        const Loaded loaded = load_index(dir);
        const auto cached = cache_tree_of(loaded.index.get());
        ASSERT_TRUE(cached.has_value());
        ASSERT_EQ(cached->size(), 4U);
        const std::string listed = sandbox.git_output(dir, "ls-files");
        EXPECT_EQ(cached->at("").entries,
                  static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '\n')) + 1);
        EXPECT_EQ(cached->at("").id, id_of(sandbox, dir, "HEAD^{tree}"));
        EXPECT_EQ(cached->at("src").entries, 2U);
        EXPECT_EQ(cached->at("src").id, id_of(sandbox, dir, "HEAD:src"));
        EXPECT_EQ(cached->at("src/deep").id, id_of(sandbox, dir, "HEAD:src/deep"));
        EXPECT_EQ(cached->at("doc").entries, 1U);
    }
    // A change staged leaves the folders above it unknown.
    Sandbox::write_file(dir / "src/deep/b.txt", "changed");
    sandbox.git(dir, "add src/deep/b.txt");
    const Loaded loaded = load_index(dir);
    const auto cached = cache_tree_of(loaded.index.get());
    ASSERT_TRUE(cached.has_value());
    EXPECT_FALSE(cached->contains(""));
    EXPECT_FALSE(cached->contains("src"));
    EXPECT_FALSE(cached->contains("src/deep"));
    EXPECT_EQ(cached->at("doc").id, id_of(sandbox, dir, "HEAD:doc"));
    // Written again since libgit2 read it: not the same file.
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m again");
    EXPECT_EQ(index_file_of(loaded.index.get(), nullptr), nullptr);
}

// A repository with no file, whose first commit is empty: git keeps the empty tree's id for the
// top folder, which holds no entry.
TEST(CacheTree, KnowsTheEmptyTreeOfAnIndexWithoutEntries) {
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("app");
    sandbox.git(dir, "commit -q --allow-empty -m init");
    const Loaded loaded = load_index(dir);
    const auto cached = cache_tree_of(loaded.index.get());
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->at("").entries, 0U);
    EXPECT_EQ(cached->at("").id.hex(), EMPTY_TREE_ID);
}

// A folder as the extension writes it: its name, a NUL, its entry and subtree counts.
std::string folder(const std::string& name, const std::string& counts) {
    return name + '\0' + counts + '\n';
}

TEST(CacheTree, RefusesWhatGitDoesNotWrite) {
    const std::string id(20, 'i');
    const auto parsed = parse_cache_tree(folder("", "2 1") + id + folder("src", "-1 0"), 2);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size(), 1U);
    EXPECT_EQ(parsed->at("").entries, 2U);
    struct Case {
        const char* name;
        std::string data;
    };
    for (const Case& c : {
             Case{"empty", ""},
             Case{"no counts", std::string(1, '\0')},
             Case{"a count that is no number", folder("", "x 0") + id},
             Case{"a count below -1", folder("", "-2 0")},
             Case{"an id cut short", folder("", "1 0") + id.substr(0, 19)},
             Case{"a folder missing", folder("", "1 1") + id},
             Case{"bytes after the top folder", folder("", "1 0") + id + "x"},
             Case{"the top folder named", folder("top", "1 0") + id},
             Case{"a folder without a name", folder("", "2 1") + id + folder("", "1 0") + id},
             Case{"a folder named with a slash",
                  folder("", "2 1") + id + folder("a/b", "1 0") + id},
             Case{"a folder named ..", folder("", "2 1") + id + folder("..", "1 0") + id},
             Case{"more entries than the index holds", folder("", "11 0") + id},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_cache_tree(c.data, 10).has_value());
    }
    // Folders nested deeper than any tree: refused, not followed to the end of the stack.
    std::string deep = folder("", "-1 1");
    for (int k = 0; k < 100000; ++k) deep += folder("d", "-1 1");
    EXPECT_FALSE(parse_cache_tree(deep, 10).has_value());
}

}  // namespace
}  // namespace tarvic::git::diff

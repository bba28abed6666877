// Objects read from a repository's packs as git wrote them (chains of deltas among the versions
// of files and trees), against what git itself reads; what commits and trees name; and a read
// that cannot be made (an object no pack lists, or one whose bytes are not what its id says).
#include "git/packed_objects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr const char* TYPE_NAMES[] = {"", "commit", "tree", "blob", "tag"};

// A repository whose history holds twenty-four versions of a file in two folders and a tag, packed
// as `git gc` packs it.
fs::path packed_history(Sandbox& sandbox) {
    const fs::path repo = sandbox.make_repository("repo");
    std::string text;
    for (int version = 0; version < 24; ++version) {
        text += "line " + std::to_string(version) + " of a file that grows with each version\n";
        sandbox.commit_file(repo, version % 2 == 0 ? "a/file.txt" : "b/c/file.txt", text,
                            "version " + std::to_string(version));
    }
    sandbox.git(repo, "tag -a -m release v1");
    sandbox.git(repo, "repack -adfq --depth=50 --window=10");
    sandbox.git(repo, "prune-packed");
    return repo;
}

// "id type" for every object the repository's references reach.
std::vector<std::pair<std::string, std::string>> every_object(Sandbox& sandbox,
                                                              const fs::path& repo) {
    std::istringstream listed(sandbox.git_output(
        repo, "cat-file --batch-check='%(objectname) %(objecttype)' --batch-all-objects"));
    std::vector<std::pair<std::string, std::string>> objects;
    for (std::string id, type; listed >> id >> type;) objects.emplace_back(id, type);
    return objects;
}

TEST(PackedObjects, ReadsWhatGitReads) {
    Sandbox sandbox;
    const fs::path repo = packed_history(sandbox);
    PackedObjects packs(repo / ".git" / "objects");
    const auto objects = every_object(sandbox, repo);
    ASSERT_GT(objects.size(), 60u);
    for (const auto& [hex, type] : objects) {
        SCOPED_TRACE(hex);
        const ObjectId id = *ObjectId::from_hex(hex);
        const auto read = packs.read(id);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(TYPE_NAMES[read->type], type);
        EXPECT_EQ(packs.type_of(id), read->type);
        const fs::path raw = sandbox / "raw";
        sandbox.git(repo,
                    "cat-file " + type + " " + hex + " > " + testing::shell_quote(raw.string()));
        EXPECT_EQ(*read->bytes, Sandbox::read_file(raw));
    }
    EXPECT_EQ(packs.read(*ObjectId::from_hex(std::string(40, '1'))), std::nullopt);
}

// A blob stored whole whose entry's type bits say commit: made, it is no longer what its id says.
TEST(PackedObjects, MakesNothingOfAnEntryThatIsNotItsObject) {
    Sandbox sandbox;
    const fs::path repo = packed_history(sandbox);
    fs::path index;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / "objects" / "pack")) {
        if (entry.path().extension() == ".idx") index = entry.path();
    }
    std::istringstream listed(
        sandbox.git_output(repo, "verify-pack -v " + testing::shell_quote(index.string())));
    std::string blob;
    std::size_t offset = 0;
    for (std::string line; blob.empty() && std::getline(listed, line);) {
        std::istringstream words(line);
        std::string id, type;
        std::size_t size = 0, packed = 0, at = 0, depth = 0;
        // A whole object's line ends at its offset; a delta's goes on with its depth and base.
        if (words >> id >> type >> size >> packed >> at && type == "blob" && !(words >> depth)) {
            blob = id;
            offset = at;
        }
    }
    ASSERT_FALSE(blob.empty());
    fs::path pack = index;
    pack.replace_extension(".pack");
    std::string bytes = Sandbox::read_file(pack);
    bytes[offset] = static_cast<char>((bytes[offset] & 0x8f) | 0x10);
    fs::remove(pack);
    Sandbox::write_file(pack, bytes);
    PackedObjects packs(repo / ".git" / "objects");
    EXPECT_EQ(packs.type_of(*ObjectId::from_hex(blob)), 1);
    EXPECT_EQ(packs.read(*ObjectId::from_hex(blob)), std::nullopt);
}

// "id type" of what git lists a commit or tree naming.
std::string links_as_git_lists(Sandbox& sandbox, const fs::path& repo, const std::string& id,
                               const std::string& type) {
    if (type == "commit") {
        std::string listed = sandbox.rev(repo, id + "^{tree}") + " tree\n";
        std::istringstream parents(sandbox.git_output(repo, "log -1 --format=%P " + id));
        for (std::string parent; parents >> parent;) listed += parent + " commit\n";
        return listed;
    }
    return sandbox.git_output(repo, "ls-tree --format='%(objectname) %(objecttype)' " + id) + "\n";
}

TEST(PackedObjects, TellsWhatCommitsAndTreesName) {
    Sandbox sandbox;
    const fs::path repo = packed_history(sandbox);
    PackedObjects packs(repo / ".git" / "objects");
    for (const auto& [hex, type] : every_object(sandbox, repo)) {
        if (type != "commit" && type != "tree") continue;
        SCOPED_TRACE(hex);
        const auto read = packs.read(*ObjectId::from_hex(hex));
        ASSERT_TRUE(read.has_value());
        // What the vector held before is no part of the answer.
        std::vector<Link> links = {{ObjectId{}, 3}};
        ASSERT_TRUE(links_of(read->type, *read->bytes, links));
        std::string listed;
        for (const Link& link : links) {
            listed += link.id.hex() + " " + TYPE_NAMES[link.type] + "\n";
        }
        EXPECT_EQ(listed, links_as_git_lists(sandbox, repo, hex, type));
    }
    // Not as git writes them.
    const std::string id(20, '\x11');
    for (const auto& [type, bytes] : std::vector<std::pair<int, std::string>>{
             {1, "parent " + std::string(40, '1') + "\n"},
             {1, "tree " + std::string(39, '1') + "\n"},
             {2, std::string("100644 \0", 8) + id},
             {2, std::string("100644 a\0", 9) + id.substr(1)},
             {2, std::string("10064x a\0", 9) + id},
             {4, "object " + std::string(40, '1') + "\n"},
         }) {
        std::vector<Link> links;
        EXPECT_FALSE(links_of(type, bytes, links)) << bytes;
    }
}

}  // namespace
}  // namespace tarvic::git

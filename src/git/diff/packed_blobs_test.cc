// Blobs read from packs are git's blobs, byte for byte, through delta chains of both kinds of
// base reference; what no pack holds is left to libgit2.
#include "git/diff/packed_blobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git/handles.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// A repository whose files are versions of one another, committed one after the other and
// packed with `repack_options`, so that the pack holds long delta chains; the ids of its blobs.
std::vector<std::string> packed_versions(Sandbox& sandbox, const std::filesystem::path& dir,
                                         const std::string& repack_options) {
    std::string text;
    for (int version = 0; version < 40; ++version) {
        text += "line " + std::to_string(version * 7) + " of a file that grows\n";
        if (version % 5 == 0) text = text.substr(text.size() / 4);
        sandbox.commit_file(dir, "file" + std::to_string(version % 3) + ".txt", text,
                            "version " + std::to_string(version));
    }
    // Empty and binary contents too.
    sandbox.commit_file(dir, "empty.txt", "", "empty");
    sandbox.commit_file(dir, "bin.dat", std::string("a\0b\xff", 4), "bin");
    sandbox.git(dir, repack_options);
    std::vector<std::string> ids;
    const std::string listed = sandbox.git_output(
        dir, "cat-file --batch-all-objects --batch-check='%(objecttype) %(objectname)'");
    for (std::size_t at = 0; at < listed.size();) {
        const std::size_t end = std::min(listed.find('\n', at), listed.size());
        const std::string line = listed.substr(at, end - at);
        if (line.starts_with("blob ")) ids.push_back(line.substr(5));
        at = end + 1;
    }
    return ids;
}

TEST(PackedBlobs, ReadsEveryBlobAsGitDoesThroughDeltaChains) {
    struct Case {
        const char* name;
        const char* repack;
    };
    for (const Case& c : {
             Case{"offset bases", "repack -q -a -d -f --depth=50 --window=50"},
             Case{"id bases", "-c repack.useDeltaBaseOffset=false repack -q -a -d -f --depth=50"},
         }) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto dir = sandbox.make_repository("app");
        const std::vector<std::string> ids = packed_versions(sandbox, dir, c.repack);
        ASSERT_GT(ids.size(), 30U);
        const std::string bases =
            sandbox.git_output(dir, "cat-file --batch-all-objects --batch-check='%(deltabase)'");
        ASSERT_NE(bases.find_first_not_of("0\n"), std::string::npos) << "no deltas packed";
        PackedBlobs packed(dir / ".git/objects");
        // Twice: the second time from the objects kept.
        for (int round = 0; round < 2; ++round) {
            for (const std::string& id : ids) {
                const auto blob = packed.read(*ObjectId::from_hex(id));
                ASSERT_NE(blob, nullptr) << id;
                // The output read loses its last line feed.
                const std::string expected = sandbox.git_output(dir, "cat-file blob " + id);
                EXPECT_TRUE(*blob == expected || *blob == expected + "\n") << id;
            }
        }
    }
}

TEST(PackedBlobs, NeverGivesAnotherObjectsBytes) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<std::string> ids =
        packed_versions(sandbox, dir, "repack -q -a -d -f --depth=50 --window=50");
    std::vector<std::string> contents;
    for (const std::string& id : ids)
        contents.push_back(sandbox.git_output(dir, "cat-file blob " + id));
    // The pack index's offsets turned around, so that each id leads to another whole object.
    std::filesystem::path index;
    for (const auto& file : std::filesystem::directory_iterator(dir / ".git/objects/pack")) {
        if (file.path().extension() == ".idx") index = file.path();
    }
    std::string bytes = Sandbox::read_file(index);
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const std::size_t count = (std::size_t{byte(1028)} << 24) | (std::size_t{byte(1029)} << 16) |
                              (std::size_t{byte(1030)} << 8) | byte(1031);
    const std::size_t offsets = 8 + 256 * 4 + count * 24;
    for (std::size_t k = 0; k < count / 2; ++k) {
        std::swap_ranges(
            bytes.begin() + static_cast<std::ptrdiff_t>(offsets + 4 * k),
            bytes.begin() + static_cast<std::ptrdiff_t>(offsets + 4 * k + 4),
            bytes.begin() + static_cast<std::ptrdiff_t>(offsets + 4 * (count - 1 - k)));
    }
    std::filesystem::permissions(index, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    Sandbox::write_file(index, bytes);
    PackedBlobs turned(dir / ".git/objects");
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const auto blob = turned.read(*ObjectId::from_hex(ids[k]));
        if (blob != nullptr) {
            EXPECT_TRUE(*blob == contents[k] || *blob == contents[k] + "\n") << ids[k];
        }
    }
}

TEST(PackedBlobs, LeavesWhatNoPackHoldsToTheCaller) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<std::string> ids = packed_versions(sandbox, dir, "repack -q -a -d");
    sandbox.commit_file(dir, "loose.txt", "only loose\n", "loose");
    const std::string loose = sandbox.git_output(dir, "rev-parse HEAD:loose.txt");
    PackedBlobs packed(dir / ".git/objects");
    EXPECT_EQ(packed.read(*ObjectId::from_hex(loose)), nullptr);
    // A tree is no blob.
    const std::string tree = sandbox.git_output(dir, "rev-parse HEAD~1^{tree}");
    EXPECT_EQ(packed.read(*ObjectId::from_hex(tree)), nullptr);
    EXPECT_NE(packed.read(*ObjectId::from_hex(ids.front())), nullptr);
    // No pack directory at all.
    PackedBlobs none(dir / "nowhere");
    EXPECT_EQ(none.read(*ObjectId::from_hex(ids.front())), nullptr);
}

}  // namespace
}  // namespace tarvic::git::diff

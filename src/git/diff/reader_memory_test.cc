// The readers of git's files take memory in proportion to what they read: an index whose cache
// tree nests long folder names, and a pack whose delta chain makes a large blob many times over.
// Each is measured in a fresh run of this program (see tests/support/peak_memory.h) and read
// with the same answer as libgit2's.
#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "git/diff/changed_files.h"
#include "git/diff/index_file.h"
#include "git/diff/packed_blobs.h"
#include "git/diff/test_numstat.h"
#include "git/handles.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/process.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git::diff {
namespace {

using testing::numstat_of_list;
using testing::Sandbox;

constexpr const char* CHILD = "DISABLED_ReaderMemoryChild.*";

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string big_endian_bytes(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A cache tree of `depth` folders one inside the other, each named with `name_size` letters and
// known to hold no entry, below a top folder that is not known.
std::string deep_cache_tree(int depth, std::size_t name_size) {
    std::string data = std::string(1, '\0') + "-1 1\n";
    for (int level = 0; level < depth; ++level) {
        data += std::string(name_size, static_cast<char>('a' + level % 26)) + '\0';
        data += level + 1 < depth ? "0 1\n" : "0 0\n";
        data += std::string(OBJECT_ID_SIZE, static_cast<char>(level));
    }
    return data;
}

// Writes the index of `dir` again with `tree` as its cache tree, ending in its checksum.
void replace_cache_tree(const std::filesystem::path& dir, const std::string& tree) {
    const std::filesystem::path file = dir / ".git/index";
    std::string bytes = read_bytes(file);
    bytes.resize(bytes.size() - OBJECT_ID_SIZE);
    // git writes the cache tree as the first extension; whatever follows it is dropped.
    const std::size_t at = bytes.find("TREE");
    ASSERT_NE(at, std::string::npos);
    bytes.resize(at);
    bytes += "TREE" + big_endian_bytes(static_cast<std::uint32_t>(tree.size())) + tree;
    const auto sum = sha1(bytes);
    bytes.append(sum.begin(), sum.end());
    Sandbox::write_file(file, bytes);
}

TEST(ReaderMemory, DeepCacheTreeOfLongNamesTakesMemoryLinearInTheIndex) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "a.txt", "1\n2\n", "add a");
    Sandbox::write_file(dir / "a.txt", "1\n2\n3\n");
    replace_cache_tree(dir, deep_cache_tree(1000, 100));
    const std::size_t size = std::filesystem::file_size(dir / ".git/index");
    ASSERT_NE(parse_index_file(read_bytes(dir / ".git/index")), nullptr);
    EXPECT_EQ(numstat_of_list(dir), "1\t0\ta.txt\n");

    const auto peak = tarvic::testing::peak_growth_of(
        CHILD, {{"TARVIC_PEAK_INDEX", (dir / ".git/index").string()}});
    if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
    RecordProperty("peak", std::to_string(*peak));
    EXPECT_LE(*peak, 8 * size + (std::size_t{4} << 20)) << "index of " << size << " bytes";
}

// A text of `size` bytes of numbered lines.
std::string numbered_lines(std::size_t size) {
    std::string text;
    text.reserve(size + 32);
    for (std::size_t line = 0; text.size() < size; ++line) {
        text += "line " + std::to_string(line) + "\n";
    }
    text.resize(size);
    return text;
}

// Writes `count` versions of a blob of `size` bytes into one pack with git fast-import, which
// makes each a delta of the one before: reading the last makes every one. Their ids, in order.
std::vector<ObjectId> deep_chain(Sandbox& sandbox, const std::filesystem::path& dir, int count,
                                 std::size_t size) {
    std::vector<ObjectId> ids;
    const std::filesystem::path stream = sandbox.root() / "blobs.stream";
    std::string text = numbered_lines(size);
    {
        std::ofstream out(stream, std::ios::binary);
        for (int k = 0; k < count; ++k) {
            // Each version another few bytes.
            text.replace(static_cast<std::size_t>(k) * 4096, 7, "changed");
            out << "blob\ndata " << text.size() << "\n" << text << "\n";
            ids.push_back(blob_id(text));
        }
    }
    platform::Command command;
    command.argv = {"sh", "-c",
                    "git -c fastimport.unpackLimit=0 fast-import --quiet --depth=50 < \"$1\"", "sh",
                    stream.string()};
    command.cwd = dir;
    const auto output = platform::run_output(command);
    EXPECT_TRUE(output.ok() && output->status.success())
        << (output.ok() ? output->err : std::string());
    std::filesystem::remove(stream);
    return ids;
}

// A chain the packs' reader serves itself (12 versions of 2 MiB: less than a read may hold). It
// keeps the versions it makes for the reads after it, as git keeps its delta bases, and takes no
// more than libgit2 takes for the same blob, those versions and a few more at work.
TEST(ReaderMemory, DeepDeltaChainTakesNoMoreThanLibgit2PlusTheObjectsItKeeps) {
    constexpr int VERSIONS = 12;
    constexpr std::size_t SIZE = std::size_t{2} << 20;
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("app");
    const ObjectId id = deep_chain(sandbox, dir, VERSIONS, SIZE).back();
    const auto served = PackedBlobs(dir / ".git/objects").read(id);
    ASSERT_NE(served, nullptr) << "the packs' reader leaves the chain to libgit2";
    EXPECT_EQ(blob_id(*served), id);
    const auto measure = [&](const char* reader) {
        return tarvic::testing::peak_growth_of(CHILD, {{"TARVIC_PEAK_REPOSITORY", dir.string()},
                                                       {"TARVIC_PEAK_BLOB", id.hex()},
                                                       {"TARVIC_PEAK_READER", reader}});
    };
    const auto libgit2 = measure("libgit2");
    const auto ours = measure("packs");
    if (!libgit2 || !ours) GTEST_SKIP() << "the peak memory of a process cannot be reset or read";
    RecordProperty("peak_packs", std::to_string(*ours));
    RecordProperty("peak_libgit2", std::to_string(*libgit2));
    EXPECT_LE(*ours, *libgit2 + (VERSIONS + 4) * SIZE) << "libgit2 alone: " << *libgit2;
}

// A read whose chain makes more than 32 MiB of objects is left to the caller, whole; read one
// version after the other, each made from the one kept before it, they are read while what is
// kept stays within its bound.
TEST(ReaderMemory, ReadsMakingTooMuchAreLeftToTheCaller) {
    constexpr std::size_t SIZE = std::size_t{8} << 20;
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("app");
    const std::vector<ObjectId> ids = deep_chain(sandbox, dir, 5, SIZE);
    EXPECT_EQ(PackedBlobs(dir / ".git/objects").read(ids.back()), nullptr);
    PackedBlobs packed(dir / ".git/objects");
    for (std::size_t k = 0; k + 1 < ids.size(); ++k) {
        const ObjectId& id = ids[k];
        const auto blob = packed.read(id);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob_id(*blob), id);
    }
}

// The blob `id` of the repository `dir` read from the packs alone (`from_packs`) or from libgit2
// alone; whether it is the blob.
bool read_blob(const std::filesystem::path& dir, const ObjectId& id, bool from_packs) {
    const Repository repository = std::move(repo::open(dir)).value();
    bool whole = false;
    tarvic::testing::print_peak_growth([&] {
        if (from_packs) {
            PackedBlobs packed(dir / ".git/objects");
            const auto blob = packed.read(id);
            whole = blob != nullptr && blob_id(*blob) == id;
            return;
        }
        git_oid oid;
        id.to(oid);
        git_blob* blob = nullptr;
        if (git_blob_lookup(&blob, repository.get(), &oid) != 0) return;
        const std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob)),
                                     static_cast<std::size_t>(git_blob_rawsize(blob)));
        whole = blob_id(bytes) == id;
        git_blob_free(blob);
    });
    return whole;
}

// The work the tests above measure, run only in the fresh run they start.
TEST(DISABLED_ReaderMemoryChild, Reads) {
    if (!tarvic::testing::is_peak_child()) GTEST_SKIP() << "run by the memory tests alone";
    if (const char* index = std::getenv("TARVIC_PEAK_INDEX")) {
        const std::string bytes = read_bytes(index);
        bool read = false;
        tarvic::testing::print_peak_growth([&] { read = parse_index_file(bytes) != nullptr; });
        EXPECT_TRUE(read);
        return;
    }
    const std::filesystem::path dir = std::getenv("TARVIC_PEAK_REPOSITORY");
    const auto id = ObjectId::from_hex(std::getenv("TARVIC_PEAK_BLOB"));
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(read_blob(dir, *id, std::string(std::getenv("TARVIC_PEAK_READER")) == "packs"));
}

}  // namespace
}  // namespace tarvic::git::diff

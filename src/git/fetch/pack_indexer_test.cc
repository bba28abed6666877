// The indexer of received packs on packs git writes (objects stored whole, offset and reference
// deltas in chains, large objects, a thin pack) and on packs made here, whole and damaged: the
// index it writes is git index-pack's for the same pack, byte for byte, however the pack's bytes
// arrive, and a damaged pack ends with its reason and leaves nothing behind.
#include "git/fetch/pack_indexer.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "git/fetch/checked_object_hash.h"
#include "git/fetch/pack_writer.h"
#include "git/fetch/quarantine.h"
#include "git/fetch/write_pack_fixture.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/mapped_file.h"
#include "git/objects/pack_test_entries.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::Sandbox;
using testing::shell_quote;

constexpr std::size_t WHOLE = SIZE_MAX;

// What indexing a pack gave: the failure, the progress told, the pack's name.
struct Indexing {
    Result<void, IndexFailure> result;
    git_indexer_progress stats{};
    std::string name;
};

// `pack` indexed into `folder` in pieces of `piece` bytes; the indexer gone after.
Indexing index_pack(const fs::path& folder, const std::string& pack, git_odb* odb,
                    std::size_t piece = WHOLE, const PackIndexer::Options& options = {}) {
    fs::create_directories(folder);
    Indexing out;
    auto indexer = PackIndexer::open(folder, odb, options);
    if (!indexer.ok()) {
        out.result = err(indexer.error());
        return out;
    }
    for (std::size_t at = 0; at < pack.size() && out.result.ok(); at += piece) {
        out.result = (*indexer)->append(std::string_view(pack).substr(at, piece), out.stats);
    }
    if (out.result.ok()) out.result = (*indexer)->commit(out.stats);
    out.name = (*indexer)->name();
    return out;
}

// The names of the files in `folder`, in order.
std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string hex_of(std::string_view bytes) {
    ObjectId id;
    std::memcpy(id.bytes.data(), bytes.data(), id.bytes.size());
    return id.hex();
}

// A pack fixed by adding the bases it leaves out: its checksum, its bytes and its index's.
struct Fixed {
    std::string name;
    std::string pack;
    std::string index;
};

// git index-pack --stdin --fix-thin's fixed pack of `thin` in the repository `dir`.
Fixed fixed_by_git(Sandbox& sandbox, const fs::path& dir, const std::string& thin) {
    const fs::path sent = sandbox / "sent.pack";
    Sandbox::write_file(sent, thin);
    const std::string named =
        sandbox.git_output(dir, "index-pack --stdin --fix-thin < " + shell_quote(sent.string()));
    const std::string name = named.substr(named.find('\t') + 1);
    const fs::path pack =
        fs::path(sandbox.git_output(dir, "rev-parse --git-path objects/pack")) / ("pack-" + name);
    const fs::path at = pack.is_absolute() ? pack : dir / pack;
    return {name, Sandbox::read_file(fs::path(at).replace_extension(".pack")),
            Sandbox::read_file(fs::path(at).replace_extension(".idx"))};
}

class PackIndexerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        repo = sandbox.make_repository("repo");
        repository.emplace(*repo::open(repo));
        git_odb* raw = nullptr;
        ASSERT_EQ(git_repository_odb(&raw, repository->get()), 0);
        odb.reset(raw);
    }

    // The pack git's pack-objects writes of the revisions `revisions` (one a line) with `options`.
    std::string git_pack(const std::string& revisions, const std::string& options) {
        const fs::path listed = sandbox / "revisions";
        const fs::path pack = sandbox / "git.pack";
        Sandbox::write_file(listed, revisions);
        sandbox.git(repo, "pack-objects -q --stdout --revs " + options + " < " +
                              shell_quote(listed.string()) + " > " + shell_quote(pack.string()));
        return Sandbox::read_file(pack);
    }

    // git index-pack's index of the pack file `pack` (`version` its --index-version).
    std::string git_index(const fs::path& pack, const std::string& version = "2") {
        const fs::path index = sandbox / "git.idx";
        fs::remove(index);
        sandbox.git(repo, "index-pack --index-version=" + version + " -o " +
                              shell_quote(index.string()) + " " + shell_quote(pack.string()));
        return Sandbox::read_file(index);
    }

    // Commits `versions` of each file named, in turns, one commit a round.
    void commit_versions(
        const std::vector<std::pair<std::string, std::vector<std::string>>>& files) {
        for (std::size_t round = 0; round < files.front().second.size(); ++round) {
            for (const auto& [name, versions] : files) {
                Sandbox::write_file(repo / name, versions[round]);
                sandbox.git(repo, "add " + shell_quote(name));
            }
            sandbox.git(repo, "commit -q -m " + std::to_string(round));
        }
    }

    // Indexes the pack whole and in pieces of each size of `pieces`: each time the folder holds the
    // pack as it came and git's index of it, named after its checksum, and every object is indexed.
    void indexes_as_git_does(const std::string& pack, const std::vector<std::size_t>& pieces,
                             const PackIndexer::Options& options = {}) {
        for (const std::size_t piece : pieces) {
            SCOPED_TRACE(piece == WHOLE ? std::string("whole") : std::to_string(piece));
            const fs::path folder = sandbox / ("pack-" + std::to_string(piece));
            const Indexing indexed = index_pack(folder, pack, odb.get(), piece, options);
            ASSERT_TRUE(indexed.result.ok()) << indexed.result.error().text;
            const std::string name = "pack-" + hex_of(pack.substr(pack.size() - 20));
            EXPECT_EQ(indexed.name, name);
            EXPECT_EQ(files_in(folder), (std::vector<std::string>{name + ".idx", name + ".pack"}));
            EXPECT_EQ(Sandbox::read_file(folder / (name + ".pack")), pack);
            EXPECT_EQ(Sandbox::read_file(folder / (name + ".idx")),
                      git_index(folder / (name + ".pack")));
            EXPECT_EQ(indexed.stats.total_objects, big_endian32(pack.data() + 8));
            EXPECT_EQ(indexed.stats.received_objects, indexed.stats.total_objects);
            EXPECT_EQ(indexed.stats.indexed_objects, indexed.stats.total_objects);
            EXPECT_EQ(indexed.stats.indexed_deltas, indexed.stats.total_deltas);
            EXPECT_EQ(indexed.stats.local_objects, 0u);
            fs::remove_all(folder);
        }
    }

    Sandbox sandbox;
    fs::path repo;
    std::optional<Repository> repository;
    std::unique_ptr<git_odb, void (*)(git_odb*)> odb{nullptr, git_odb_free};
};

// Lines of text that grow and change a line a version, long enough for git to store the versions
// as deltas on one another.
std::vector<std::string> text_versions(int count, int seed) {
    std::vector<std::string> versions;
    std::string text;
    for (int line = 0; line < 80; ++line) {
        text += "line " + std::to_string(line) + " of file " + std::to_string(seed) + "\n";
    }
    for (int version = 0; version < count; ++version) {
        text.replace(text.find("line " + std::to_string(version * 7 % 80) + " "), 4, "LINE");
        text += "added in version " + std::to_string(version) + "\n";
        versions.push_back(text);
    }
    return versions;
}

TEST_F(PackIndexerTest, IndexesAPackAsGitDoesHoweverItArrives) {
    commit_versions({{"a.txt", text_versions(12, 1)}, {"b.txt", text_versions(12, 2)}});
    const struct {
        const char* name;
        const char* options;
    } packs[] = {
        {"objects stored whole", "--window=0"},
        {"offset deltas", "--delta-base-offset"},
        {"reference deltas", ""},
    };
    for (const auto& pack : packs) {
        SCOPED_TRACE(pack.name);
        const std::string bytes = git_pack("HEAD\n", pack.options);
        indexes_as_git_does(bytes, {WHOLE, 1, 7, 4096});
        // Every base below the one in use let go and made again for its next delta.
        PackIndexer::Options bound;
        bound.base_bound = 0;
        indexes_as_git_does(bytes, {WHOLE}, bound);
    }
}

// Versions of a file of 2 MiB, one a delta on another: made from its base whole where a delta is
// made of it in turn, else hashed as its delta copies it.
TEST_F(PackIndexerTest, IndexesLargeObjectsMadeOfDeltas) {
    std::mt19937 numbers(98);
    std::string text;
    while (text.size() < (std::size_t{2} << 20)) {
        text += "a line of " + std::to_string(numbers()) + "\n";
    }
    std::vector<std::string> versions;
    for (int version = 0; version < 4; ++version) {
        text.replace(text.size() / 5 * version, 9, "VERSION " + std::to_string(version));
        versions.push_back(text);
    }
    commit_versions({{"large.txt", versions}});
    for (const char* options : {"--delta-base-offset", ""}) {
        SCOPED_TRACE(options);
        indexes_as_git_does(git_pack("HEAD\n", options), {WHOLE, (std::size_t{1} << 16) + 3});
    }
}

// A thin pack leaves out the bases of its deltas that the receiving side holds: they are added
// from the repository, the pack's header and checksum made to count them. Where the repository
// lacks them, the deltas have no base.
TEST_F(PackIndexerTest, AddsTheBasesAThinPackLeavesOut) {
    commit_versions({{"a.txt", text_versions(2, 1)}, {"b.txt", text_versions(2, 2)}});
    const std::string thin = git_pack("HEAD\n^HEAD~1\n", "--thin");
    const fs::path folder = sandbox / "thin";
    const Indexing indexed = index_pack(folder, thin, odb.get());
    ASSERT_TRUE(indexed.result.ok()) << indexed.result.error().text;
    EXPECT_GT(indexed.stats.local_objects, 0u);
    EXPECT_EQ(indexed.stats.indexed_objects, indexed.stats.total_objects);
    const fs::path pack = folder / (indexed.name + ".pack");
    const std::string fixed = Sandbox::read_file(pack);
    EXPECT_EQ(big_endian32(fixed.data() + 8),
              indexed.stats.total_objects + indexed.stats.local_objects);
    EXPECT_EQ("pack-" + hex_of(fixed.substr(fixed.size() - 20)), indexed.name);
    EXPECT_EQ(Sandbox::read_file(folder / (indexed.name + ".idx")), git_index(pack));
    const Fixed by_git = fixed_by_git(sandbox, repo, thin);
    EXPECT_EQ("pack-" + by_git.name, indexed.name);
    EXPECT_TRUE(fixed == by_git.pack) << "the fixed pack is not git's";

    const fs::path empty = sandbox.make_empty_repository("empty");
    const Repository other = *repo::open(empty);
    git_odb* raw = nullptr;
    ASSERT_EQ(git_repository_odb(&raw, other.get()), 0);
    const std::unique_ptr<git_odb, void (*)(git_odb*)> lacking(raw, git_odb_free);
    const Indexing refused = index_pack(sandbox / "refused", thin, lacking.get());
    ASSERT_FALSE(refused.result.ok());
    EXPECT_EQ(refused.result.error().text, "missing delta bases");
    EXPECT_TRUE(files_in(sandbox / "refused").empty());
}

// Offsets past the bound go to the table of 64-bit offsets, as git's do past 2 GiB: shown with a
// bound both take of 100 bytes.
TEST_F(PackIndexerTest, WritesLargeOffsetsAsGitDoes) {
    commit_versions({{"a.txt", text_versions(3, 1)}});
    const std::string pack = git_pack("HEAD\n", "--delta-base-offset");
    PackIndexer::Options options;
    options.largest_small_offset = 100;
    const fs::path folder = sandbox / "large";
    const Indexing indexed = index_pack(folder, pack, odb.get(), WHOLE, options);
    ASSERT_TRUE(indexed.result.ok()) << indexed.result.error().text;
    const std::string index = Sandbox::read_file(folder / (indexed.name + ".idx"));
    const std::size_t count = indexed.stats.total_objects;
    EXPECT_GT(index.size(), 8 + 256 * 4 + 28 * count + 40) << "no large offset";
    EXPECT_EQ(index, git_index(folder / (indexed.name + ".pack"), "2,100"));
}

// A pack of `entries` under its header (counting `count` of them, or as many as there are) and
// checksum.
std::string crafted_pack(const std::vector<std::string>& entries, int count = -1) {
    std::string pack("PACK\0\0\0\2", 8);
    const auto counted =
        static_cast<std::uint32_t>(count < 0 ? entries.size() : static_cast<std::size_t>(count));
    for (int shift = 24; shift >= 0; shift -= 8) pack += static_cast<char>(counted >> shift);
    for (const std::string& entry : entries) pack += entry;
    const auto sum = sha1(pack);
    return pack.append(reinterpret_cast<const char*>(sum.data()), sum.size());
}

std::string blob_entry(const std::string& content, std::uint64_t claimed) {
    return pack_entry_header(3, claimed) + testing::deflated(content);
}

std::string blob_entry(const std::string& content) { return blob_entry(content, content.size()); }

std::string ref_delta(const ObjectId& base, const std::string& delta) {
    return pack_entry_header(7, delta.size()) +
           std::string(reinterpret_cast<const char*>(base.bytes.data()), base.bytes.size()) +
           testing::deflated(delta);
}

// An offset delta whose base is `back` bytes before it (fewer than 128).
std::string ofs_delta(std::uint8_t back, const std::string& delta) {
    return pack_entry_header(6, delta.size()) + static_cast<char>(back) + testing::deflated(delta);
}

// What a thin pack comes to where a fetch writes it: into a quarantine of the repository `dir`,
// through a handle of its own as a fetch opens one. The fixed pack, named by its checksum.
Fixed fixed_in_quarantine(const fs::path& dir, const std::string& thin) {
    const Repository repository = *repo::open(dir);
    auto quarantine = std::move(*Quarantine::open(repository.get()));
    const testing::WritePack written = testing::open_write_pack(repository.get());
    git_odb_writepack* writer = written.writer.get();
    if (writer == nullptr) return {};
    git_indexer_progress stats{};
    EXPECT_EQ(writer->append(writer, thin.data(), thin.size(), &stats), 0);
    if (writer->commit(writer, &stats) < 0) {
        ADD_FAILURE() << git_error_last()->message;
        return {};
    }
    EXPECT_EQ(stats.local_objects, 1u);
    for (const auto& entry : fs::directory_iterator(*quarantine->folder() / "pack")) {
        if (entry.path().extension() != ".pack") continue;
        return {entry.path().stem().string().substr(5), Sandbox::read_file(entry.path()),
                Sandbox::read_file(fs::path(entry.path()).replace_extension(".idx"))};
    }
    ADD_FAILURE() << "no pack in the quarantine";
    return {};
}

// A clone of depth 1 reads the commit its history is cut at without its parents, as git does; a
// thin pack holding a delta on that commit (the next version of its message) needs its bytes as
// they are stored. The base is added so, deflated as git's index-pack deflates it (at its fastest,
// or at core.compression), so that the fixed pack and its index are git's, byte for byte.
TEST(ThinPack, TakesABaseAtAShallowCloneCutAsItIsStored) {
    Sandbox sandbox;
    const fs::path origin = sandbox.make_repository("origin");
    sandbox.commit_file(origin, "a.txt", "a\n", "second");
    sandbox.commit_file(origin, "a.txt", "aa\n", "third");
    const fs::path clone = sandbox.clone(origin, "clone", "--depth 1");
    const std::string cut = sandbox.rev(clone, "HEAD");
    ASSERT_EQ(Sandbox::read_file(clone / ".git" / "shallow"), cut + "\n");
    const std::string stored = sandbox.git_output(clone, "cat-file commit " + cut) + "\n";
    const std::size_t message = stored.find("\n\n") + 2;
    ASSERT_LT(message, 256u);
    const std::string next = stored.substr(0, message) + "the third, reworded\n";
    const std::string thin = crafted_pack(
        {ref_delta(*ObjectId::from_hex(cut),
                   testing::delta_of(stored.size(), next.size(), message, next.substr(message)))});
    for (const char* compression : {"", "9", "0"}) {
        SCOPED_TRACE(*compression == '\0' ? "core.compression unset" : compression);
        if (*compression != '\0')
            sandbox.git(clone, std::string("config core.compression ") + compression);
        const Fixed ours = fixed_in_quarantine(clone, thin);
        const Fixed by_git = fixed_by_git(sandbox, clone, thin);
        EXPECT_EQ(ours.name, by_git.name);
        EXPECT_TRUE(ours.pack == by_git.pack) << "the fixed pack is not git's";
        EXPECT_TRUE(ours.index == by_git.index) << "its index is not git's";
        EXPECT_EQ(sandbox.git_output(clone, "cat-file commit " + cut) + "\n", stored);
        EXPECT_EQ(
            sandbox.git_output(clone, "cat-file -p " + object_id("commit", next).hex()) + "\n",
            next);
        sandbox.git(clone, "repack -adq");
    }
}

TEST_F(PackIndexerTest, NamesTheDamageOfAPackAndKeepsNothing) {
    const std::string hello = "hello\n";
    const std::string hello_entry = blob_entry(hello);
    const std::string nearby = testing::delta_of(hello.size(), 9, 5, "ooo\n");
    std::string flipped = hello_entry;
    flipped.back() ^= 1;
    std::string trailer_flipped = crafted_pack({hello_entry});
    trailer_flipped.back() ^= 1;
    const std::string two = crafted_pack({hello_entry, blob_entry("world\n")});
    // Two deltas, each on the other's object; one on its own object.
    const std::string a = "a\n";
    const std::string b = "bb\n";
    const std::string a_on_b = ref_delta(blob_id(b), testing::delta_of(b.size(), a.size(), 0, a));
    const std::string b_on_a = ref_delta(blob_id(a), testing::delta_of(a.size(), b.size(), 0, b));
    const std::string on_itself =
        ref_delta(blob_id(a), testing::delta_of(a.size(), a.size(), 0, a));
    std::string copy_past_base = testing::delta_size(hello.size()) + testing::delta_size(4);
    copy_past_base += "\x91\x04\x04";  // 4 bytes from offset 4 of a base of 6
    const std::string bases = "missing delta bases";
    const std::string fails = "failed to apply delta";
    const struct {
        const char* name;
        std::string pack;
        std::string reason;
    } cases[] = {
        {"another signature", "KCAP" + crafted_pack({hello_entry}).substr(4),
         "wrong pack signature"},
        {"version 4", crafted_pack({hello_entry}).replace(7, 1, "\4"), "wrong pack version"},
        {"a header cut short", "PACK\0\0", "the pack ends inside its header"},
        {"no byte at all", "", "the pack ends inside its header"},
        {"cut inside an entry's stream", two.substr(0, two.size() - 24),
         "the pack ends inside an object"},
        {"cut between entries", crafted_pack({hello_entry}, 2).substr(0, 12 + hello_entry.size()),
         "the pack ends inside an object"},
        {"cut inside a delta's header",
         crafted_pack({hello_entry, ref_delta(blob_id(hello), nearby)})
             .substr(0, 12 + hello_entry.size() + 8),
         "the pack ends inside an object"},
        {"its checksum cut short", two.substr(0, two.size() - 5),
         "missing trailer at the end of the pack"},
        {"more after its checksum", two + "more", "unexpected data at the end of the pack"},
        {"another checksum", trailer_flipped, "packfile trailer mismatch"},
        {"a stream's own checksum flipped", crafted_pack({flipped}), "incorrect data check"},
        {"an entry claiming 2^40 bytes", crafted_pack({blob_entry(hello, std::uint64_t{1} << 40)}),
         "an entry holds fewer bytes than its header claims"},
        {"an entry claiming a byte fewer", crafted_pack({blob_entry(hello, hello.size() - 1)}),
         "an entry holds more bytes than its header claims"},
        {"an entry of type 5", crafted_pack({pack_entry_header(5, 6) + testing::deflated(hello)}),
         "an entry is malformed"},
        {"an offset delta before the pack", crafted_pack({hello_entry, ofs_delta(100, nearby)}),
         "invalid pack file - out of bounds"},
        {"an offset delta inside an entry",
         crafted_pack(
             {hello_entry, ofs_delta(static_cast<std::uint8_t>(hello_entry.size() - 1), nearby)}),
         bases},
        {"a reference delta on nobody's object",
         crafted_pack({ref_delta(blob_id("nobody's\n"), nearby)}), bases},
        {"two deltas on each other", crafted_pack({a_on_b, b_on_a}), bases},
        {"a delta on itself", crafted_pack({on_itself}), bases},
        {"a delta claiming to make 2^40 bytes",
         crafted_pack({hello_entry,
                       ref_delta(blob_id(hello),
                                 testing::delta_of(hello.size(), std::uint64_t{1} << 40, 5, "o"))}),
         fails},
        {"a delta copying past its base",
         crafted_pack({hello_entry, ref_delta(blob_id(hello), copy_past_base)}), fails},
        {"a delta on a base of another size",
         crafted_pack(
             {hello_entry, ref_delta(blob_id(hello), testing::delta_of(3, 9, 3, "ooo\n"))}),
         "failed to apply delta: base size does not match given data"},
        {"an object twice", crafted_pack({hello_entry, hello_entry}),
         "duplicate object " + blob_id(hello).hex() + " found in pack"},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {WHOLE, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", a byte at a time" : ""));
            const fs::path folder = sandbox / "damaged";
            const Indexing indexed = index_pack(folder, c.pack, odb.get(), piece);
            ASSERT_FALSE(indexed.result.ok());
            EXPECT_EQ(indexed.result.error().kind, IndexFailure::Kind::Damage);
            EXPECT_EQ(indexed.result.error().text, c.reason);
            EXPECT_TRUE(files_in(folder).empty());
            fs::remove_all(folder);
        }
    }
}

// Packs made here whole: each kind of entry the pack above damages, indexed as git indexes it.
// The deltas make a tree: "hello\n" <- A <- B1 <- C <- D, and A <- B2; D comes first, before
// the object it is made of, and B2 names A by its id after B1's deltas are made, so that A, let go
// past a bound of nothing while they are, is made again from "hello\n".
TEST_F(PackIndexerTest, IndexesPacksMadeHere) {
    const std::string hello = "hello\n";
    const std::string hello_entry = blob_entry(hello);
    const std::string a = testing::delta_of(6, 9, 5, "ooo\n");   // "helloooo\n"
    const std::string b1 = testing::delta_of(9, 11, 8, "oo\n");  // "helloooooo\n"
    const std::string c = testing::delta_of(11, 12, 11, "!");    // "helloooooo\n!"
    const std::string d = testing::delta_of(12, 13, 12, "#");
    const std::string b2 = testing::delta_of(9, 10, 9, "?");
    const std::string a_entry = ofs_delta(static_cast<std::uint8_t>(hello_entry.size()), a);
    const std::string pack = crafted_pack({
        ref_delta(blob_id("helloooooo\n!"), d),
        hello_entry,
        a_entry,
        ofs_delta(static_cast<std::uint8_t>(a_entry.size()), b1),
        ref_delta(blob_id("helloooooo\n"), c),
        ref_delta(blob_id("helloooo\n"), b2),
        blob_entry(std::string(200, 'x')),
        blob_entry(""),
    });
    indexes_as_git_does(pack, {WHOLE, 1});
    PackIndexer::Options bound;
    bound.base_bound = 0;
    indexes_as_git_does(pack, {WHOLE}, bound);
}

// The progress callback is told after the header and after each object, and stops the indexer
// with its value where it answers one.
TEST_F(PackIndexerTest, TellsItsProgressAndStopsWhereAsked) {
    commit_versions({{"a.txt", text_versions(4, 1)}});
    const std::string pack = git_pack("HEAD\n", "--delta-base-offset");
    struct Told {
        std::vector<git_indexer_progress> calls;
        std::size_t stop_at = SIZE_MAX;
    } told;
    PackIndexer::Options options;
    options.payload = &told;
    options.progress = [](const git_indexer_progress* stats, void* payload) {
        auto& record = *static_cast<Told*>(payload);
        record.calls.push_back(*stats);
        return record.calls.size() == record.stop_at ? -42 : 0;
    };
    const Indexing indexed = index_pack(sandbox / "told", pack, odb.get(), WHOLE, options);
    ASSERT_TRUE(indexed.result.ok()) << indexed.result.error().text;
    const std::uint32_t count = indexed.stats.total_objects;
    ASSERT_GT(indexed.stats.total_deltas, 0u);
    // The header, each object received, each delta made.
    ASSERT_EQ(told.calls.size(), 1 + count + indexed.stats.total_deltas);
    EXPECT_EQ(told.calls.front().received_objects, 0u);
    EXPECT_EQ(told.calls[count].received_objects, count);
    EXPECT_EQ(told.calls[count].indexed_objects, count - indexed.stats.total_deltas);
    EXPECT_EQ(told.calls.back().indexed_objects, count);
    EXPECT_EQ(told.calls.back().indexed_deltas, indexed.stats.total_deltas);
    for (const std::size_t stop_at : {std::size_t{2}, told.calls.size()}) {
        told = Told{{}, stop_at};
        const fs::path folder = sandbox / ("stopped-" + std::to_string(stop_at));
        const Indexing stopped = index_pack(folder, pack, odb.get(), WHOLE, options);
        ASSERT_FALSE(stopped.result.ok());
        EXPECT_EQ(stopped.result.error().kind, IndexFailure::Kind::Stopped);
        EXPECT_EQ(stopped.result.error().code, -42);
        EXPECT_TRUE(files_in(folder).empty());
    }
}

// An object's id hashed in pieces of any size is git's.
TEST(CheckedObjectHash, HashesAsGitDoes) {
    const auto hash = CheckedObjectHash::make();
    ASSERT_TRUE(hash);
    const std::string content = "tree and commit ids are hashed the same way\n";
    for (const int type : {1, 2, 3, 4}) {
        static constexpr const char* NAMES[] = {"", "commit", "tree", "blob", "tag"};
        ASSERT_TRUE(hash->start(type, content.size()));
        for (std::size_t at = 0; at < content.size(); at += 5) {
            ASSERT_TRUE(hash->update(std::string_view(content).substr(at, 5)));
        }
        EXPECT_EQ(hash->finish(), object_id(NAMES[type], content));
        EXPECT_EQ(hash->of(type, ""), object_id(NAMES[type], ""));
    }
}

}  // namespace
}  // namespace tarvic::git

// Objects read from a repository's packs as git wrote them (chains of deltas among the versions
// of files and trees, and objects larger than the room first given to one), against what git
// itself reads; what commits and trees name; and a read that cannot be made (an object no pack
// lists, one whose bytes are not what its id says, and packs written by hand as no git writes
// them, whose damage is named without reading for ever or making room for what a header claims);
// and deltas applied to their bases.
#include "git/objects/packed_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "base/stop_request.h"
#include "git/fetch/pack_writer.h"
#include "git/objects/loose_test_objects.h"
#include "git/objects/pack_delta.h"
#include "git/objects/pack_test_entries.h"
#include "git/objects/sha1.h"
#include "git/test_repo.h"
#include "platform/memory.h"

namespace tarvic::git {
namespace {

namespace fs = std::filesystem;
using testing::delta_copy;
using testing::HandEntry;
using testing::Sandbox;
using testing::write_hand_pack;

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

// Two versions of a file of 3 MiB, the second a delta on the first, are made as git makes them.
TEST(PackedObjects, ReadsObjectsLargerThanTheRoomFirstGiven) {
    Sandbox sandbox;
    const fs::path repo = sandbox.make_repository("repo");
    std::string text;
    for (int line = 0; text.size() < (std::size_t{3} << 20); ++line) {
        text += "line " + std::to_string(line) + " of a large file\n";
    }
    sandbox.commit_file(repo, "large.txt", text, "large");
    sandbox.commit_file(repo, "large.txt", text + "one more line\n", "larger");
    sandbox.git(repo, "repack -adfq");
    PackedObjects packs(repo / ".git" / "objects", SIZE_MAX);
    for (const std::string& version : {text, text + "one more line\n"}) {
        const auto read = packs.read(blob_id(version));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read->bytes, version);
    }
}

// A delta on `base` (by its id) that claims to make `size` bytes from a base of `base_size`
// bytes, inserting `text` of its own.
std::string ref_delta(const ObjectId& base, std::uint64_t base_size, std::uint64_t size,
                      const std::string& text) {
    const std::string delta = testing::delta_of(base_size, size, 0, text);
    return pack_entry_header(7, delta.size()) + std::string(base.bytes.begin(), base.bytes.end()) +
           testing::deflated(delta);
}

// Each read ends, with the damage named, and makes no room for more than the data makes: the
// reader given no bound of its own, as a fetch reads, finds an entry claiming 2^40 bytes short
// of them, and a delta claiming to make 2^40 bytes, more than a machine holds, refused for that
// claim without asking for that memory.
TEST(PackedObjects, NamesTheDamageOfPacksNoGitWrites) {
    Sandbox sandbox;
    const std::string hello = "hello\n";
    const ObjectId blob = blob_id(hello);
    const ObjectId other = blob_id("other\n");
    const std::string whole = pack_entry_header(3, hello.size()) + testing::deflated(hello);
    const std::string other_whole = pack_entry_header(3, 6) + testing::deflated("other\n");
    const std::uint64_t huge = std::uint64_t{1} << 40;
    const std::string bases = "missing delta bases";
    const std::string past_memory =
        huge > platform::physical_memory()
            ? "the delta claims 1099511627776 bytes, more than this machine's memory"
            : "it cannot be read from its pack";
    const struct {
        const char* name;
        std::vector<HandEntry> entries;
        std::string damage;
    } cases[] = {
        {"a header claiming 2^40 bytes",
         {{blob, pack_entry_header(3, huge) + testing::deflated(hello)}},
         "it holds fewer bytes than its header claims"},
        {"an index naming an offset past the pack's end",
         {{blob, whole, 4096}},
         "the pack ends inside an object"},
        {"an index naming a large offset of 5 GiB",
         {{other, other_whole}, {blob, "", std::uint64_t{5} << 30}},
         "the pack ends inside an object"},
        {"a delta on itself", {{blob, ref_delta(blob, 6, 6, hello)}}, bases},
        {"two deltas each the other's base",
         {{blob, ref_delta(other, 6, 6, hello)}, {other, ref_delta(blob, 6, 6, "other\n")}},
         bases},
        {"a delta on an object its pack does not list",
         {{blob, ref_delta(blob_id("absent\n"), 7, 6, hello)}},
         bases},
        {"a delta claiming to make 2^40 bytes",
         {{other, other_whole}, {blob, ref_delta(other, 6, huge, hello)}},
         past_memory},
    };
    // As written here, a sound pack reads.
    write_hand_pack(sandbox / "sound", {{blob, whole}, {other, ref_delta(blob, 6, 6, "other\n")}});
    PackedObjects sound(sandbox / "sound", SIZE_MAX);
    ASSERT_TRUE(sound.read(other).has_value());
    EXPECT_EQ(*sound.read(other)->bytes, "other\n");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path objects = sandbox / ("objects" + std::to_string(i));
        write_hand_pack(objects, cases[i].entries);
        PackedObjects packs(objects, SIZE_MAX);
        EXPECT_EQ(packs.read(blob), std::nullopt);
        EXPECT_EQ(packs.damage_of(blob), cases[i].damage);
    }
}

// A pack is read only where its index is as git writes it for that pack: an index whose fanout
// decreases, or that names another pack, would lead a look-up to another pack's entries or past
// its own tables.
TEST(PackedObjects, ReadsNoPackWhoseIndexDoesNotFitIt) {
    Sandbox sandbox;
    const std::string hello = "hello\n";
    const ObjectId blob = blob_id(hello);
    const struct {
        const char* name;
        void (*damage)(std::string& index, std::string& pack);
    } cases[] = {
        {"a fanout that decreases", [](std::string& index, std::string&) { index[11] = 1; }},
        {"an index naming another pack's checksum",
         [](std::string& index, std::string&) { index[index.size() - 40] ^= 1; }},
        {"an index longer than its tables by less than a large offset",
         [](std::string& index, std::string&) { index.insert(index.size() - 40, 4, '\0'); }},
        {"a pack of another count", [](std::string&, std::string& pack) { pack[11] = 2; }},
        {"a pack of another version", [](std::string&, std::string& pack) { pack[7] = 4; }},
    };
    ASSERT_GT(blob.bytes[0], 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path objects = sandbox / ("objects" + std::to_string(i));
        write_hand_pack(objects,
                        {{blob, pack_entry_header(3, hello.size()) + testing::deflated(hello)}});
        const fs::path index_path = objects / "pack" / "pack-hand.idx";
        const fs::path pack_path = objects / "pack" / "pack-hand.pack";
        // As written, the pack reads.
        ASSERT_EQ(*PackedObjects(objects).read(blob)->bytes, hello);
        std::string index = Sandbox::read_file(index_path);
        std::string pack = Sandbox::read_file(pack_path);
        cases[i].damage(index, pack);
        Sandbox::write_file(index_path, index);
        Sandbox::write_file(pack_path, pack);
        PackedObjects packs(objects);
        EXPECT_EQ(packs.locate(blob), std::nullopt);
        EXPECT_EQ(packs.type_of(blob), std::nullopt);
        EXPECT_EQ(packs.damage_of(blob), "it cannot be read from its pack");
    }
}

// A pack cut short (its checksum, and the entries after the cut, gone; its index as it was) is
// left out by a reader that asks for the checksum its index names, as git leaves it out. A reader
// that takes any reads the entries before the cut, and names the one the pack ends inside, or
// after which it ends, as such.
TEST(PackedObjects, ReadsAPackCutShortAsFarAsItGoesWhereAnyChecksumIsTaken) {
    Sandbox sandbox;
    const std::string hello = "hello\n";
    const std::string longer(300, 'x');
    const ObjectId first = blob_id(hello);
    const ObjectId second = blob_id(longer);
    const std::string first_entry = pack_entry_header(3, hello.size()) + testing::deflated(hello);
    const std::size_t second_at = 12 + first_entry.size();
    const struct {
        const char* name;
        std::size_t cut_at;
    } cases[] = {
        {"inside the second entry", second_at + 150},
        // What is left of the second entry where a whole pack's checksum would be.
        {"as many bytes into the second entry as a checksum takes", second_at + 20},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path objects = sandbox / ("objects" + std::to_string(i));
        write_hand_pack(objects, {{first, first_entry},
                                  {second, pack_entry_header(3, longer.size()) +
                                               testing::deflated(longer, 0)}});
        const fs::path pack = objects / "pack" / "pack-hand.pack";
        const std::string bytes = Sandbox::read_file(pack);
        ASSERT_GT(bytes.size(), cases[i].cut_at + 20);
        Sandbox::write_file(pack, bytes.substr(0, cases[i].cut_at));
        EXPECT_EQ(PackedObjects(objects).locate(first), std::nullopt);
        PackedObjects packs(objects, SIZE_MAX, PackChecksum::Any);
        ASSERT_TRUE(packs.read(first).has_value());
        EXPECT_EQ(*packs.read(first)->bytes, hello);
        EXPECT_TRUE(packs.locate(second).has_value());
        EXPECT_EQ(packs.read(second), std::nullopt);
        EXPECT_EQ(packs.damage_of(second), "the pack ends inside an object");
    }
}

// A delta that copies the whole of a base of `base_size` bytes a mebibyte at a time, then adds
// `text` (fewer than 128 bytes) of its own.
std::string copying_delta(std::uint64_t base_size, const std::string& text) {
    return testing::delta_size(base_size) + testing::delta_size(base_size + text.size()) +
           testing::delta_copies(0, base_size) + static_cast<char>(text.size()) + text;
}

// What a reader in pieces is given, and how.
struct Pieces : PackedObjects::Sink {
    bool start(int made_type, std::uint64_t made_size) override {
        type = made_type;
        size = made_size;
        return true;
    }
    bool piece(std::string_view piece_bytes) override {
        bytes.append(piece_bytes);
        largest = std::max(largest, piece_bytes.size());
        return true;
    }
    int type = 0;
    std::uint64_t size = 0;
    std::string bytes;
    std::size_t largest = 0;
};

// An object larger than what the reader keeps (stored whole, or made by a delta on one) is checked
// a piece at a time and given in pieces, its entry's end found on the way; listed under another
// id, it is refused and named as read_at names it.
TEST(PackedObjects, ChecksALargeObjectAPieceAtATime) {
    Sandbox sandbox;
    std::string large;
    for (int line = 0; large.size() < (std::size_t{17} << 20); ++line) {
        large += "line " + std::to_string(line) + " of a file larger than what is kept\n";
    }
    const std::string larger = large + "one more line\n";
    const std::string whole = pack_entry_header(3, large.size()) + testing::deflated(large);
    const std::string delta = copying_delta(large.size(), "one more line\n");
    const ObjectId base = blob_id(large);
    const std::string on_it = pack_entry_header(7, delta.size()) +
                              std::string(base.bytes.begin(), base.bytes.end()) +
                              testing::deflated(delta);
    // Each entry listed again under another id.
    const ObjectId wrong_whole = blob_id("another object\n");
    const ObjectId wrong_delta = blob_id("yet another object\n");
    const fs::path objects = sandbox / "objects";
    write_hand_pack(objects, {{base, whole},
                              {blob_id(larger), on_it},
                              {wrong_whole, "", std::uint64_t{12}},
                              {wrong_delta, "", 12 + whole.size()}});
    PackedObjects packs(objects, SIZE_MAX);
    using Case = std::pair<const std::string*, const std::string*>;
    for (const auto& [content, entry] : {Case{&large, &whole}, Case{&larger, &on_it}}) {
        const ObjectId id = blob_id(*content);
        const auto at = packs.locate(id);
        ASSERT_TRUE(at.has_value());
        Pieces pieces;
        std::uint64_t end = 0;
        ASSERT_TRUE(packs.stream_at(*at, id, pieces, end));
        EXPECT_EQ(pieces.type, 3);
        EXPECT_EQ(pieces.size, content->size());
        EXPECT_TRUE(pieces.bytes == *content);
        EXPECT_LE(pieces.largest, std::size_t{1} << 20) << "given whole";
        EXPECT_TRUE(packs.stored_at(*at, end) == *entry);
    }
    for (const ObjectId& wrong : {wrong_whole, wrong_delta}) {
        Pieces pieces;
        std::uint64_t end = 0;
        EXPECT_FALSE(packs.stream_at(*packs.locate(wrong), wrong, pieces, end));
        EXPECT_EQ(packs.damage_of(wrong), "its content does not match its id");
    }
}

// A sink that asks for the stop at its first piece, and counts the bytes it is given.
struct StopAsked : PackedObjects::Sink {
    explicit StopAsked(StopRequest& asked) : stop(asked) {}
    bool start(int, std::uint64_t) override { return true; }
    bool piece(std::string_view bytes) override {
        if (given == 0) {
            stop.request();
            asked_at = std::chrono::steady_clock::now();
        }
        given += bytes.size();
        return true;
    }
    StopRequest& stop;
    std::uint64_t given = 0;
    std::chrono::steady_clock::time_point asked_at;
};

// A stop asked for while a large object is checked ends the check within a second, a few
// mebibytes on, wherever the object comes from: an entry stored whole, hashed as it inflates, or
// a delta, hashed as its instructions copy it (a gibibyte of copies of one mebibyte here). A make
// asked to stop before it starts makes nothing.
TEST(PackedObjects, AStopEndsTheMakingOfALargeObjectWithinASecond) {
    Sandbox sandbox;
    const std::string zeros(std::size_t{64} << 20, '\0');
    const std::string base(std::size_t{1} << 20, 'x');
    constexpr std::uint64_t COPIES = 1024;
    std::string delta =
        testing::delta_size(base.size()) + testing::delta_size(COPIES * base.size());
    for (std::uint64_t k = 0; k < COPIES; ++k) delta += delta_copy(0, base.size());
    const ObjectId made = blob_id("copies of a mebibyte\n");
    const fs::path objects = sandbox / "objects";
    const std::string base_entry = pack_entry_header(3, base.size()) + testing::deflated(base);
    write_hand_pack(
        objects, {{blob_id(base), base_entry},
                  {made, testing::offset_delta_entry(base_entry.size(), delta)},
                  {blob_id(zeros), pack_entry_header(3, zeros.size()) + testing::deflated(zeros)}});
    for (const auto& [name, id, size] :
         {std::tuple{"stored whole", blob_id(zeros), std::uint64_t{zeros.size()}},
          std::tuple{"made by a delta", made, COPIES * base.size()}}) {
        SCOPED_TRACE(name);
        StopRequest stop;
        PackedObjects packs(objects, SIZE_MAX);
        packs.stop_on(&stop);
        StopAsked sink(stop);
        std::uint64_t end = 0;
        EXPECT_FALSE(packs.stream_at(*packs.locate(id), id, sink, end));
        EXPECT_LT(std::chrono::steady_clock::now() - sink.asked_at, std::chrono::seconds(1));
        EXPECT_LT(sink.given, size / 4) << "made to its end";
    }
    StopRequest stop;
    stop.request();
    PackedObjects packs(objects, SIZE_MAX);
    packs.stop_on(&stop);
    EXPECT_EQ(packs.read(blob_id(zeros)), std::nullopt);
    EXPECT_EQ(packs.made_bytes(), 0u);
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

// Bytes of the delta's own (1 to 127).
std::string delta_insert(const std::string& text) { return static_cast<char>(text.size()) + text; }

struct DeltaOutcome {
    std::optional<std::string> made;
    // The size memory was asked for; none where none was asked.
    std::optional<std::size_t> asked;
};

DeltaOutcome apply_delta(const std::string& base, const std::string& delta,
                         std::size_t max_size = SIZE_MAX) {
    DeltaOutcome outcome;
    // Exactly the size asked for, so that a write past it is caught (under the sanitizer).
    std::unique_ptr<char[]> memory;
    const auto made = pack_delta::applied(base, delta, max_size, [&](std::size_t size) {
        outcome.asked = size;
        memory = std::make_unique<char[]>(size);
        return memory.get();
    });
    if (made) outcome.made = std::string(*made);
    return outcome;
}

// A delta makes its object only where its instructions make exactly the size it claims from
// inside its base, small objects and large; a large claim is given no memory unless the
// instructions make it in full.
TEST(PackDelta, MakesOnlyWhatItsInstructionsMakeInFull) {
    const std::string base = "hello world\n";
    const std::size_t large = pack_delta::CLAIMED_ROOM + 1;
    // A base larger than the bound, and the delta that makes it again from 64 KiB copies (a
    // length of 0 meaning 0x10000) and one byte of its own.
    std::string big(large - 1, '\0');
    for (std::size_t k = 0; k < big.size(); ++k) big[k] = static_cast<char>(k * 131 % 251);
    std::string remade = testing::delta_size(big.size()) + testing::delta_size(large);
    for (std::uint32_t at = 0; at < big.size(); at += 0x10000) {
        // The third byte of the offset alone; no length bytes.
        remade += std::string("\x84", 1) + static_cast<char>(at >> 16);
    }
    remade += delta_insert("!");
    const std::string sizes = testing::delta_size(base.size());
    const struct {
        const char* name;
        std::string base;
        std::string delta;
        std::optional<std::string> made;
    } cases[] = {
        {"a copy and bytes of its own", base,
         sizes + testing::delta_size(11) + delta_copy(0, 6) + delta_insert("there"), "hello there"},
        {"a copy of the whole base", base, sizes + testing::delta_size(12) + delta_copy(0, 12),
         base},
        {"a large object from copies of 64 KiB", big, remade, big + "!"},
        {"instructions making fewer bytes than claimed", base,
         sizes + testing::delta_size(12) + delta_copy(0, 6) + delta_insert("there"), std::nullopt},
        {"instructions making more bytes than claimed", base,
         sizes + testing::delta_size(10) + delta_copy(0, 6) + delta_insert("there"), std::nullopt},
        {"a copy past the base's end", base, sizes + testing::delta_size(6) + delta_copy(8, 6),
         std::nullopt},
        {"a copy from past the base's end", base,
         sizes + testing::delta_size(1) + delta_copy(13, 1), std::nullopt},
        {"the reserved instruction zero", base,
         sizes + testing::delta_size(6) + delta_copy(0, 6) + std::string(1, '\0'), std::nullopt},
        {"bytes of its own cut short", base, sizes + testing::delta_size(6) + "\x06hello",
         std::nullopt},
        {"a copy's fields cut short", base, sizes + testing::delta_size(6) + "\x91", std::nullopt},
        {"a base of another size", base,
         testing::delta_size(11) + testing::delta_size(6) + delta_copy(0, 6), std::nullopt},
        {"a size cut short", base, sizes + "\x86", std::nullopt},
        {"a large claim its instructions do not make", base,
         sizes + testing::delta_size(large) + delta_copy(0, 12), std::nullopt},
        {"a claim of 2^40 bytes", base,
         sizes + testing::delta_size(std::uint64_t{1} << 40) + delta_copy(0, 12), std::nullopt},
        {"a large object one byte short", big, remade.substr(0, remade.size() - 2), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeltaOutcome outcome = apply_delta(c.base, c.delta);
        EXPECT_EQ(outcome.made, c.made);
        if (outcome.made) {
            EXPECT_EQ(outcome.asked, outcome.made->size());
        }
        // Past the bound, only a size the instructions make is asked for.
        if (!c.made && outcome.asked) {
            EXPECT_LE(*outcome.asked, pack_delta::CLAIMED_ROOM);
        }
    }
}

// A size past the reader's bound is not asked for; no memory given, no object.
TEST(PackDelta, MakesNothingPastItsBoundOrWithoutMemory) {
    const std::string base = "hello world\n";
    const std::string delta =
        testing::delta_size(base.size()) + testing::delta_size(5) + delta_copy(0, 5);
    EXPECT_EQ(apply_delta(base, delta, 5).made, "hello");
    const DeltaOutcome over = apply_delta(base, delta, 4);
    EXPECT_EQ(over.made, std::nullopt);
    EXPECT_EQ(over.asked, std::nullopt);
    EXPECT_EQ(
        pack_delta::applied(base, delta, SIZE_MAX, [](std::size_t) -> char* { return nullptr; }),
        std::nullopt);
}

}  // namespace
}  // namespace tarvic::git

// Blobs read from packs are git's blobs, byte for byte, through delta chains of both kinds of
// base reference; what no pack holds is left to libgit2.
#include "git/diff/packed_blobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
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
    // One text runs through all forty commits while the file name goes round three files, so the
    // files share most of their lines with one another and no two contents are equal. That makes
    // forty blobs, and forty-two with the empty and the binary one below, which is why callers can
    // count on more than thirty.
    std::string text;
    for (int version = 0; version < 40; ++version) {
        text += "line " + std::to_string(version * 7) + " of a file that grows\n";
        // Every fifth version drops the first quarter, so that deltas also have to copy from the
        // middle of a base. At version 0 the 28 characters of the first line lose 7 and leave "of
        // a file that grows\n".
        if (version % 5 == 0) text = text.substr(text.size() / 4);
        sandbox.commit_file(dir, "file" + std::to_string(version % 3) + ".txt", text,
                            "version " + std::to_string(version));
    }
    // Empty and binary contents too.
    sandbox.commit_file(dir, "empty.txt", "", "empty");
    // The length is passed because the text holds a zero byte, at which a plain C string would end
    // after "a".
    sandbox.commit_file(dir, "bin.dat", std::string("a\0b\xff", 4), "bin");
    // Packing comes after the last commit: objects committed later would stay loose and be missed
    // by a reader of packs.
    sandbox.git(dir, repack_options);
    std::vector<std::string> ids;
    const std::string listed = sandbox.git_output(
        dir, "cat-file --batch-all-objects --batch-check='%(objecttype) %(objectname)'");
    for (std::size_t at = 0; at < listed.size();) {
        // The last line has no line feed to find, so `find` gives npos and the minimum turns that
        // into the end of the text. `at` then lands one past the end and the loop stops.
        const std::size_t end = std::min(listed.find('\n', at), listed.size());
        const std::string line = listed.substr(at, end - at);
        if (line.starts_with("blob ")) ids.push_back(line.substr(5));
        at = end + 1;
    }
    return ids;
}

// Packed with long delta chains, their bases named by offset.
constexpr const char* LONG_CHAINS = "repack -q -a -d -f --depth=50 --window=50";

// Each string has to be a full object id: the result of `from_hex` is dereferenced unchecked.
std::vector<ObjectId> to_ids(const std::vector<std::string>& hex) {
    std::vector<ObjectId> ids;
    for (const std::string& id : hex) ids.push_back(*ObjectId::from_hex(id));
    return ids;
}

TEST(PackedBlobs, ReadsEveryBlobAsGitDoesThroughDeltaChains) {
    struct Case {
        const char* name;
        const char* repack;
    };
    // By default git names a delta's base by its distance back in the pack. Turning
    // `repack.useDeltaBaseOffset` off makes it write the base's id instead, which the reader has
    // to look up in the index.
    for (const Case& c : {
             Case{"offset bases", LONG_CHAINS},
             Case{"id bases", "-c repack.useDeltaBaseOffset=false repack -q -a -d -f --depth=50"},
         }) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto dir = sandbox.make_repository("app");
        const std::vector<std::string> ids = packed_versions(sandbox, dir, c.repack);
        ASSERT_GT(ids.size(), 30U);
        const std::string bases =
            sandbox.git_output(dir, "cat-file --batch-all-objects --batch-check='%(deltabase)'");
        // git prints an id of zeros as the base of an object stored whole, so any other character
        // shows that at least one delta was packed. Without this check the test could pass on a
        // pack that has no chains to follow.
        ASSERT_NE(bases.find_first_not_of("0\n"), std::string::npos) << "no deltas packed";
        PackedBlobs packed(dir / ".git/objects");
        // Twice: the second time from the objects kept.
        for (int round = 0; round < 2; ++round) {
            for (const std::string& id : ids) {
                const auto blob = packed.read(*ObjectId::from_hex(id));
                ASSERT_NE(blob, nullptr) << id;
                // The output read loses its last line feed.
                const std::string expected = sandbox.git_output(dir, "cat-file blob " + id);
                // The texts match with the line feed put back; the empty and the binary blob,
                // which never had one, match as they are.
                EXPECT_TRUE(*blob == expected || *blob == expected + "\n") << id;
                // Its size as the entry's header (a delta's data) gives it.
                EXPECT_EQ(packed.size(*ObjectId::from_hex(id)), blob->size()) << id;
            }
        }
    }
}

// The pack index of a repository with one pack, to rewrite its offsets.
struct PackIndex {
    std::filesystem::path path;
    std::string bytes;
    std::size_t count = 0;

    // Expects a repository repacked into a single pack: with several, whichever index the
    // directory lists last would be taken.
    explicit PackIndex(const std::filesystem::path& dir) {
        for (const auto& file : std::filesystem::directory_iterator(dir / ".git/objects/pack")) {
            if (file.path().extension() == ".idx") path = file.path();
        }
        bytes = Sandbox::read_file(path);
        // The object count is the last of the 256 fanout entries, at 8 + 255 * 4 = 1028, most
        // significant byte first. It is read once, so later changes to `bytes` do not move the
        // tables that `offset` works out from it.
        count = (std::size_t{byte(1028)} << 24) | (std::size_t{byte(1029)} << 16) |
                (std::size_t{byte(1030)} << 8) | byte(1031);
    }
    // Goes through unsigned char so that a byte of 0x80 or more is not sign-extended when it is
    // shifted or widened.
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(bytes[at]); }
    // Where the offset of the object at `position` (in the order of ids) is written.
    std::string::iterator offset(std::size_t position) {
        // A version 2 index has 8 bytes of header, the fanout, then for each object 20 bytes of
        // id, 4 of CRC and 4 of offset, each kind in a table of its own. With 100 objects the
        // offsets thus begin at 8 + 1024 + 2400 = 3432. The iterator points into `bytes` and is
        // lost when that is reallocated.
        return bytes.begin() + static_cast<std::ptrdiff_t>(8 + 256 * 4 + count * 24 + 4 * position);
    }
    // Searches the table of ids from the front and gives `count`, which is no valid position,
    // where the id is absent. Callers check for that before they pass the result to `offset`.
    std::size_t position_of(const ObjectId& id) const {
        for (std::size_t k = 0; k < count; ++k) {
            if (std::memcmp(bytes.data() + 8 + 256 * 4 + 20 * k, id.bytes.data(), 20) == 0)
                return k;
        }
        return count;
    }
    void save() const {
        // git leaves its pack files read-only, so the owner's write permission has to be added
        // before the file can be written over.
        std::filesystem::permissions(path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        Sandbox::write_file(path, bytes);
    }
};

TEST(PackedBlobs, NeverGivesAnotherObjectsBytes) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<std::string> ids = packed_versions(sandbox, dir, LONG_CHAINS);
    std::vector<std::string> contents;
    // Taken while the index is still whole, since git itself could no longer find the objects
    // afterwards. `contents[k]` belongs to `ids[k]`.
    for (const std::string& id : ids)
        contents.push_back(sandbox.git_output(dir, "cat-file blob " + id));
    // The pack index's offsets turned around, so that each id leads to another whole object.
    PackIndex index(dir);
    // Swaps the first offset with the last, the second with the one before it, and so on. With
    // five objects the pairs are 0 and 4, 1 and 3, and position 2 keeps its own. The bases here
    // are named by distance, so an object reached through a wrong id still unpacks whole and only
    // its hash tells it from the one asked for.
    for (std::size_t k = 0; k < index.count / 2; ++k) {
        std::swap_ranges(index.offset(k), index.offset(k) + 4, index.offset(index.count - 1 - k));
    }
    index.save();
    PackedBlobs turned(dir / ".git/objects");
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const auto blob = turned.read(*ObjectId::from_hex(ids[k]));
        // Null is a right answer here, and so is the proper content, which an offset left in the
        // middle can still lead to.
        if (blob != nullptr) {
            EXPECT_TRUE(*blob == contents[k] || *blob == contents[k] + "\n") << ids[k];
        }
    }
}

void put32(std::string::iterator at, std::uint32_t value) {
    // Most significant byte first, as pack indexes store numbers: 0x80000001 is written as 80 00
    // 00 01.
    for (int k = 0; k < 4; ++k) at[k] = static_cast<char>(value >> (24 - 8 * k));
}

// Damaged pack indexes and packs: a read gives the blob asked for or nothing, never another's
// bytes, and neither a read nor a size reads outside either file.
TEST(PackedBlobs, DamagedPacksGiveTheBlobOrNothing) {
    struct Case {
        const char* name;
        // Changes the index and the pack's bytes in memory; the loop below writes both out
        // afterwards, whichever of them was touched.
        std::function<void(PackIndex&, std::string&)> damage;
    };
    const Case cases[] = {
        {"a fanout beyond the object count",
         [](PackIndex& index, std::string&) {
             // The last entry is left alone, so the total still agrees with the pack. The changed
             // ones rise among themselves and are wrong in being far above that total.
             for (std::uint32_t k = 0; k < 255; ++k) {
                 put32(index.bytes.begin() + 8 + 4 * k, 0x10000000u + k);
             }
         }},
        {"a fanout that decreases",
         [](PackIndex& index, std::string&) { put32(index.bytes.begin() + 8 + 4 * 200, 0); }},
        {"a fanout ending short of the pack's count",
         [](PackIndex& index, std::string&) {
             // With one object fewer, a table position worked out from this entry falls short: the
             // offsets would be looked for 24 bytes too early, among the CRCs.
             put32(index.bytes.begin() + 8 + 4 * 255, static_cast<std::uint32_t>(index.count - 1));
         }},
        {"an index cut short",
         [](PackIndex& index, std::string&) { index.bytes.resize(index.bytes.size() - 28); }},
        {"an index cut in its table of ids",
         [](PackIndex& index, std::string&) { index.bytes.resize(8 + 256 * 4 + 100); }},
        {"offsets into the large-offset table it does not have",
         [](PackIndex& index, std::string&) {
             // A set high bit marks the rest of the number as a position in a table of eight-byte
             // offsets, which git writes just for packs too large for 31 bits.
             for (std::size_t k = 0; k < index.count; ++k) put32(index.offset(k), 0x80000000u | k);
         }},
        {"offsets past the pack's end",
         [](PackIndex& index, std::string&) {
             // While k stays below 256 the high bit remains clear, so these read as ordinary
             // offsets near two gigabytes, far beyond the end of this small pack.
             for (std::size_t k = 0; k < index.count; ++k) put32(index.offset(k), 0x7fffff00u + k);
         }},
        {"offsets into the pack's header",
         [](PackIndex& index, std::string&) {
             // The header takes bytes 0 to 11 and the first entry starts at 12, so the remainder
             // keeps every offset inside the header.
             for (std::size_t k = 0; k < index.count; ++k) put32(index.offset(k), k % 12);
         }},
        {"a pack cut short", [](PackIndex&, std::string& pack) { pack.resize(pack.size() / 2); }},
        {"a pack of another version", [](PackIndex&, std::string& pack) { pack[7] = 4; }},
        {"a pack of another count", [](PackIndex&, std::string& pack) { pack[11] ^= 1; }},
        {"a pack whose bytes were changed",
         [](PackIndex&, std::string& pack) {
             // Starts behind the header and stops before the 20-byte checksum at the end, so the
             // pack still looks right from outside and the damage is met in the entries. The
             // exclusive or with a nonzero value changes every byte it touches.
             for (std::size_t at = 12; at + 20 < pack.size(); at += 7) pack[at] ^= 0x55;
         }},
    };
    Sandbox sandbox;
    const auto made = sandbox.make_repository("app");
    const std::vector<std::string> ids = packed_versions(sandbox, made, LONG_CHAINS);
    std::vector<std::string> contents;
    for (const std::string& id : ids)
        contents.push_back(sandbox.git_output(made, "cat-file blob " + id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The repository is built once and copied for each case, so that one case's damage does
        // not reach the next and the forty commits are not made again.
        Sandbox copy;
        copy.copy_from(sandbox);
        const auto dir = copy.root() / "app";
        PackIndex index(dir);
        // A pack and its index share their name up to the extension.
        std::filesystem::path pack_path = index.path;
        pack_path.replace_extension(".pack");
        std::string pack = Sandbox::read_file(pack_path);
        c.damage(index, pack);
        index.save();
        std::filesystem::permissions(pack_path, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        Sandbox::write_file(pack_path, pack);
        PackedBlobs packed(dir / ".git/objects");
        // The size is asked for and dropped, as a damaged header may claim any number; the call is
        // there to take the reader over the damaged bytes. Only a read's result can be judged,
        // because a blob can be compared with what git gave.
        for (std::size_t k = 0; k < ids.size(); ++k) {
            (void)packed.size(*ObjectId::from_hex(ids[k]));
            const auto blob = packed.read(*ObjectId::from_hex(ids[k]));
            if (blob != nullptr) {
                EXPECT_TRUE(*blob == contents[k] || *blob == contents[k] + "\n") << ids[k];
            }
        }
    }
}

TEST(PackedBlobs, GivesABlobForItsOwnIdOnlyWhereTwoLeadToIt) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<ObjectId> ids = to_ids(packed_versions(sandbox, dir, LONG_CHAINS));
    PackIndex index(dir);
    const std::size_t own = index.position_of(ids[0]);
    const std::size_t other = index.position_of(ids[1]);
    // `position_of` gives `count` for an id it does not find, so checking the larger of the two
    // covers both.
    ASSERT_LT(std::max(own, other), index.count);
    // Both ids now lead to the entry of `ids[0]`; the entry of `ids[1]` is still in the pack, but
    // its id no longer points to it.
    std::copy(index.offset(own), index.offset(own) + 4, index.offset(other));
    index.save();
    PackedBlobs packed(dir / ".git/objects");
    // Read by its own id first, then by the other, then again.
    EXPECT_NE(packed.read(ids[0]), nullptr);
    // By now the object is kept and known to be `ids[0]`, so this read must be refused from the
    // kept object too, not just when it is first made. The read after it shows that the refusal
    // has not spoilt the object for its own id.
    EXPECT_EQ(packed.read(ids[1]), nullptr);
    EXPECT_NE(packed.read(ids[0]), nullptr);
}

// More than the objects kept may hold: the reader starts keeping anew and every blob, read from
// two threads at once, still comes out whole.
// Forty packed blobs of a megabyte each that deflate cannot shrink: more than is kept.
struct Megabytes {
    // The two run in parallel: `ids[k]` is the blob whose bytes are `contents[k]`.
    std::vector<std::string> contents;
    std::vector<ObjectId> ids;
};

Megabytes packed_megabytes(Sandbox& sandbox, const std::filesystem::path& dir) {
    Megabytes made;
    // A fixed seed gives the same bytes in every run.
    std::mt19937_64 random(11);
    for (int k = 0; k < 40; ++k) {
        std::string bytes(std::size_t{1} << 20, '\0');
        // Fills the megabyte eight bytes at a time, 131072 words in all; the size is a multiple of
        // eight, so no tail is left unfilled.
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, sizeof word);
        }
        Sandbox::write_file(dir / ("blob" + std::to_string(k)), bytes);
        made.contents.push_back(std::move(bytes));
    }
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m blobs");
    // A window of 0 makes git try no deltas, so each blob is an entry of its own and a read makes
    // just that one object.
    sandbox.git(dir, "repack -q -a -d --window=0");
    for (int k = 0; k < 40; ++k) {
        made.ids.push_back(*ObjectId::from_hex(
            sandbox.git_output(dir, "rev-parse HEAD:blob" + std::to_string(k))));
    }
    return made;
}

TEST(PackedBlobs, ReadsOnPastWhatItKeeps) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const Megabytes made = packed_megabytes(sandbox, dir);
    const std::vector<std::string>& contents = made.contents;
    const std::vector<ObjectId>& ids = made.ids;
    PackedBlobs packed(dir / ".git/objects");
    // Counts the blobs that come out right, each thread in its own counter, so the two share
    // nothing but `packed` and the constant contents.
    const auto read_all = [&](bool backwards, int& whole) {
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 40; ++i) {
                // One thread goes from 0 up and the other from 39 down, so they want different
                // blobs for most of a round and can meet on the same ones in the middle.
                const int k = backwards ? 39 - i : i;
                // The pointer is held through the comparison: it keeps the bytes alive even if the
                // other thread's reads make the reader start a new cache meanwhile.
                const auto blob = packed.read(ids[k]);
                whole += blob != nullptr && *blob == contents[k] ? 1 : 0;
            }
        }
    };
    int forwards = 0;
    int backwards = 0;
    std::thread other([&] { read_all(true, backwards); });
    read_all(false, forwards);
    other.join();
    // Two rounds of forty blobs. The other counter may be looked at only after the join, which
    // ends the writes to it.
    EXPECT_EQ(forwards, 80);
    EXPECT_EQ(backwards, 80);
}

TEST(PackedBlobs, LeavesWhatNoPackHoldsToTheCaller) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<std::string> ids = packed_versions(sandbox, dir, "repack -q -a -d");
    // Committed after the repack, so this blob is in no pack.
    sandbox.commit_file(dir, "loose.txt", "only loose\n", "loose");
    const std::string loose = sandbox.git_output(dir, "rev-parse HEAD:loose.txt");
    PackedBlobs packed(dir / ".git/objects");
    EXPECT_EQ(packed.read(*ObjectId::from_hex(loose)), nullptr);
    EXPECT_EQ(packed.size(*ObjectId::from_hex(loose)), std::nullopt);
    // A tree is no blob.
    const std::string tree = sandbox.git_output(dir, "rev-parse HEAD~1^{tree}");
    // The tree is that of the commit before the last, which was packed, so the null is due to its
    // type and not to its absence.
    EXPECT_EQ(packed.read(*ObjectId::from_hex(tree)), nullptr);
    // Rests on the tree being stored whole: `size` also answers for deltas, whose entry header
    // does not tell what kind of object they make.
    EXPECT_EQ(packed.size(*ObjectId::from_hex(tree)), std::nullopt);
    // Shows that the pack was opened and can be read, so the refusals above are not those of a
    // reader that found nothing at all.
    EXPECT_NE(packed.read(*ObjectId::from_hex(ids.front())), nullptr);
    // No pack directory at all.
    PackedBlobs none(dir / "nowhere");
    EXPECT_EQ(none.read(*ObjectId::from_hex(ids.front())), nullptr);
}

// A pack of two entries written byte by byte: the blob "hello\n" at offset 12, its data a stored
// deflate block, then a delta on it. `blob_size` and `delta_size` are the sizes their headers
// claim; the index leads `blob_id` to the blob and `delta_id` to the delta.
void write_pack(const std::filesystem::path& objects, std::uint64_t blob_size,
                std::uint64_t delta_size, const std::string& blob_id, const std::string& delta_id) {
    const auto be32 = [](std::uint32_t v) {
        // The braces make a string of exactly four characters, zero bytes included: 2 becomes 00
        // 00 00 02.
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const auto varint = [](std::uint64_t v) {
        std::string out;
        // Seven bits at a time, the lowest first, with the high bit set while more follow: 300
        // becomes AC 02. The loop runs at least once, so that zero still takes a byte.
        do {
            out += static_cast<char>((v & 0x7f) | (v > 0x7f ? 0x80 : 0));
            v >>= 7;
        } while (v != 0);
        return out;
    };
    // Type and size: the type in bits 4-6 of the first byte beside the size's low four bits.
    const auto header = [&](int type, std::uint64_t size) {
        // A blob (type 3) of 6 bytes is the single byte 36. One claiming 2^40 has low bits of zero
        // and gives B0, followed by 2^36 in six more bytes.
        std::string out(1, static_cast<char>((type << 4) | (size & 15) | (size > 15 ? 0x80 : 0)));
        if (size > 15) out += varint(size >> 4);
        return out;
    };
    const auto stored = [](const std::string& data) {
        // A zlib header and one final stored block, whose length is given in 16 bits, low byte
        // first, and again inverted: for "hello\n" that is 06 00 F9 FF. Data must therefore stay
        // below 65536 bytes.
        const auto n = static_cast<std::uint16_t>(data.size());
        return std::string("\x78\x01\x01", 3) + static_cast<char>(n & 0xff) +
               static_cast<char>(n >> 8) + static_cast<char>(~n & 0xff) +
               static_cast<char>((~n >> 8) & 0xff) + data + std::string(4, '\0');
    };
    std::string pack = "PACK" + be32(2) + be32(2);
    const std::size_t blob_at = pack.size();
    pack += header(3, blob_size) + stored("hello\n");
    // With the size as written this is 12 + 1 + 17 = 30, and a longer size header moves it on, so
    // it is measured and not assumed.
    const std::size_t delta_at = pack.size();
    // The delta: the base's size, the claimed size, a copy of the base's six bytes.
    const std::string delta = varint(6) + varint(delta_size) + "\x90\x06";
    // The header gives the length of the delta's data, while `delta_size`, inside the data, is
    // what the delta claims to make. In the copy instruction, 90 says that one size byte and no
    // offset follow, so it copies 6 bytes from the base's start. `varint` suits the distance to
    // the base only below 128, as git writes longer distances in another form; here it is 18, or
    // 24 behind the longer header.
    pack += header(6, delta.size()) + varint(delta_at - blob_at) + stored(delta);
    pack += std::string(20, '\0');

    std::vector<std::pair<std::string, std::size_t>> entries = {{blob_id, blob_at},
                                                                {delta_id, delta_at}};
    // Ids in an index have to ascend, as readers search them by halves. Sorting the pairs keeps
    // each offset with its id.
    std::sort(entries.begin(), entries.end());
    std::string ids, offsets;
    for (const auto& [hex, at] : entries) {
        for (std::size_t k = 0; k < 40; k += 2)
            ids += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
        offsets += be32(static_cast<std::uint32_t>(at));
    }
    std::string index = std::string("\377tOc", 4) + be32(2);
    // Each fanout entry counts the ids up to and including its first byte. For ids that begin with
    // 11 and ce, entries 0 to 16 are 0, 17 to 205 are 1 and 206 to 255 are 2.
    for (int first = 0; first < 256; ++first) {
        std::uint32_t below = 0;  // ids whose first byte is at most `first`
        for (std::size_t k = 0; k < entries.size(); ++k)
            below += static_cast<unsigned char>(ids[20 * k]) <= first ? 1 : 0;
        index += be32(below);
    }
    // The CRCs lie between the ids and the offsets, the same layout that `PackIndex::offset` steps
    // over.
    index += ids + std::string(4 * entries.size(), '\0') + offsets + std::string(40, '\0');
    std::filesystem::create_directories(objects / "pack");
    Sandbox::write_file(objects / "pack/pack-made.pack", pack);
    Sandbox::write_file(objects / "pack/pack-made.idx", index);
}

TEST(PackedBlobs, SizesAPackClaimsAllocateNothingBeyondTheLimit) {
    // The id git gives the blob "hello\n". `other` is the id of no content here, so a read by it
    // is expected to find nothing.
    const std::string hello = "ce013625030ba8dba906f756967f9e9ca394464a";
    const std::string other = "1111111111111111111111111111111111111111";
    struct Case {
        const char* name;
        std::uint64_t blob_size;
        std::uint64_t delta_size;
        // Has to stay a reference: the last check compares addresses to tell whether the case asks
        // for the blob or the delta, and a copy would match neither.
        const std::string& id;
        bool found;
    };
    for (const Case& c : {
             Case{"as written", 6, 6, hello, true},
             Case{"a blob claiming a terabyte", std::uint64_t{1} << 40, 6, hello, false},
             Case{"a delta claiming a terabyte", 6, std::uint64_t{1} << 40, other, false},
             Case{"a delta claiming fewer bytes than it makes", 6, 3, other, false},
             Case{"a blob claiming fewer bytes than its data make", 3, 6, hello, false},
             Case{"a blob claiming more bytes than its data make", 9, 6, hello, false},
         }) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto objects = sandbox.make_repository("app") / ".git/objects";
        write_pack(objects, c.blob_size, c.delta_size, hello, other);
        PackedBlobs packed(objects);
        const auto blob = packed.read(*ObjectId::from_hex(c.id));
        // A claim of a terabyte has to end in a plain null, without an exception from an
        // allocation that fails.
        EXPECT_EQ(blob != nullptr, c.found);
        if (blob != nullptr) {
            EXPECT_EQ(*blob, "hello\n");
        }
        // The size is the one claimed, whatever the data make: nothing is read to tell it.
        EXPECT_EQ(packed.size(*ObjectId::from_hex(c.id)),
                  &c.id == &hello ? c.blob_size : c.delta_size);
    }
}

TEST(ReadAhead, KeepsTheBlobsItReadsForTheReadsAfterIt) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<std::string> hex = packed_versions(sandbox, dir, LONG_CHAINS);
    const std::vector<ObjectId> ids = to_ids(hex);
    const auto packed = std::make_shared<PackedBlobs>(dir / ".git/objects");
    // Declared before the read-ahead so that it is destroyed after it: the read-ahead holds a
    // reference to the workers and stops its reading on them when dropped.
    Workers workers(2);
    ReadAhead ahead(packed, workers);
    ahead.start(ids);
    // Without waiting here, the workers could still add objects after the count below is taken.
    ahead.finish();
    const std::size_t kept = packed->kept();
    EXPECT_GE(kept, ids.size());
    // Every blob is there as git has it, and nothing is made again.
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const auto blob = packed->read(ids[k]);
        ASSERT_NE(blob, nullptr) << hex[k];
        const std::string expected = sandbox.git_output(dir, "cat-file blob " + hex[k]);
        EXPECT_TRUE(*blob == expected || *blob == expected + "\n") << hex[k];
    }
    // The same count after reading everything again means that the reads were answered from what
    // was kept.
    EXPECT_EQ(packed->kept(), kept);
}

TEST(ReadAhead, StopsWhereWhatItReadsWouldNoLongerBeKept) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<ObjectId> ids = packed_megabytes(sandbox, dir).ids;
    const auto packed = std::make_shared<PackedBlobs>(dir / ".git/objects");
    Workers workers(2);
    ReadAhead ahead(packed, workers);
    ahead.start(ids);
    ahead.finish();
    EXPECT_GT(packed->kept(), 0U);
    // Forty megabytes are more than may be kept, so the reading ends with blobs left over, and
    // `finish` returns all the same. The check after this one ties the early end to the lack of
    // room.
    EXPECT_LT(packed->kept(), ids.size());
    EXPECT_FALSE(packed->has_room());
}

TEST(ReadAhead, StopsWhenToldAndStartsNoMore) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::vector<ObjectId> ids = to_ids(packed_versions(sandbox, dir, LONG_CHAINS));
    const auto packed = std::make_shared<PackedBlobs>(dir / ".git/objects");
    Workers workers(2);
    {
        // Dropped while it may still be reading, while this thread reads the same blobs.
        ReadAhead ahead(packed, workers);
        ahead.start(ids);
        // These reads must succeed whether the workers have made the blob already, are making it
        // now or never get to it.
        for (const ObjectId& id : ids) EXPECT_NE(packed->read(id), nullptr);
    }
    // A fresh reader, as the first one already keeps objects and its count could not show that
    // nothing was read.
    const auto untouched = std::make_shared<PackedBlobs>(dir / ".git/objects");
    ReadAhead ahead(untouched, workers);
    ahead.stop();
    // Starting after the stop has to begin no job, so `finish` has nothing to wait for and the
    // count stays at zero.
    ahead.start(ids);
    ahead.finish();
    EXPECT_EQ(untouched->kept(), 0U);
}

}  // namespace
}  // namespace tarvic::git::diff

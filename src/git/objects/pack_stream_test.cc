// Finding again why a received pack failed to inflate, or which of its entries claims a size it
// does not hold: on packs git writes, whole, cut short or with one entry's stream damaged, and on
// packs made here.
#include "git/objects/pack_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "git/objects/loose_test_objects.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// A pack git writes of a repository with three versions of a file (deltas among them).
std::string pack_of_three_versions(Sandbox& sandbox) {
    const auto repo = sandbox.make_repository("repo");
    std::string text;
    for (int version = 0; version < 3; ++version) {
        text += "line " + std::to_string(version) + " of a file that grows, long enough to delta\n";
        sandbox.commit_file(repo, "file.txt", text,
                            std::string("v").append(std::to_string(version)));
    }
    const auto listed = sandbox / "wanted";
    Sandbox::write_file(listed, sandbox.git_output(repo, "rev-list --objects HEAD") + "\n");
    const auto pack = sandbox / "out.pack";
    sandbox.git(repo, "pack-objects -q --stdout --delta-base-offset < " +
                          testing::shell_quote(listed.string()) + " > " +
                          testing::shell_quote(pack.string()));
    return Sandbox::read_file(pack);
}

TEST(PackStream, FindsWhyAnEntryDoesNotInflate) {
    Sandbox sandbox;
    const std::string whole = pack_of_three_versions(sandbox);
    ASSERT_GT(whole.size(), 32U);
    // The last entry's stream ends where the pack's checksum begins: its last byte is part of the
    // stream's own checksum.
    std::string checksum_flipped = whole;
    checksum_flipped[whole.size() - 21] ^= 1;
    // One entry of a stored block whose length and its complement disagree.
    std::string stored("PACK\0\0\0\2\0\0\0\1", 12);
    stored.append("\x35\x78\x01\x01\x05\x00\x00\x00", 8).append("hello");
    std::string not_a_pack("KCAP\0\0\0\2\0\0\0\1", 12);
    not_a_pack.append("x");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {whole, std::nullopt},
        {checksum_flipped, "incorrect data check"},
        {stored, "invalid stored block lengths"},
        // Cut short before the damage: nothing is found, nor in a pack cut anywhere.
        {checksum_flipped.substr(0, checksum_flipped.size() - 30), std::nullopt},
        {whole.substr(0, 20), std::nullopt},
        {"PACK", std::nullopt},
        {not_a_pack, std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(first_inflate_failure(cases[i].first), cases[i].second) << "case " << i;
    }
}

// A pack as it arrives, of one entry (`entry`: its header and data) and a blob after it, under a
// checksum of twenty bytes.
std::string arriving_pack(const std::string& entry) {
    return std::string("PACK\0\0\0\2\0\0\0\2", 12) + entry + "\x36" + testing::deflated("hello\n") +
           std::string(20, '\x5a');
}

// A pack's allocation for what an entry claims fails where the entry claims far more than it
// holds; the indexer says only "Out of memory".
TEST(PackStream, FindsAnEntryClaimingAnotherSize) {
    const std::string hello = testing::deflated("hello\n");
    std::string flipped = hello;
    flipped.back() ^= 1;
    // A blob of six bytes claiming 2^40: the size's low four bits, then seven a byte.
    const std::string huge = std::string("\xb0\x80\x80\x80\x80\x80\x02", 7) + hello;
    const std::string fewer = "an entry holds fewer bytes than its header claims";
    const struct {
        const char* name;
        std::string pack;
        std::optional<std::string> damage;
        std::optional<std::string> inflate_failure;
    } cases[] = {
        {"whole", arriving_pack("\x36" + hello), std::nullopt, std::nullopt},
        {"claiming 2^40 bytes", arriving_pack(huge), fewer, std::nullopt},
        {"claiming a byte more", arriving_pack("\x37" + hello), fewer, std::nullopt},
        {"claiming a byte fewer", arriving_pack("\x35" + hello),
         "an entry holds more bytes than its header claims", std::nullopt},
        {"not inflating", arriving_pack("\x36" + flipped), "incorrect data check",
         "incorrect data check"},
        // Cut inside the entry: nothing is known of its size.
        {"claiming 2^40 bytes, cut short", arriving_pack(huge).substr(0, 12 + 7 + 4), std::nullopt,
         std::nullopt},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(first_entry_damage(one.pack), one.damage) << one.name;
        EXPECT_EQ(first_inflate_failure(one.pack), one.inflate_failure) << one.name;
    }
}

// A pack of the entries `entries` (each its header and data), under a checksum of twenty bytes.
std::string pack_of(const std::string& entries) {
    return std::string("PACK\0\0\0\2\0\0\0\1", 12) + entries + std::string(20, '\x5a');
}

TEST(PackStream, FindsWhyAnEntryOfAWholePackCannotBeRead) {
    const std::string hello = testing::deflated("hello\n");
    const std::string stored = testing::deflated("hello\n", 0);
    std::string flipped = hello;
    flipped.back() ^= 1;
    const std::string ends = "the pack ends inside an object";
    const struct {
        const char* name;
        std::string entries;
        std::uint64_t offset;
        std::optional<std::string> damage;
    } cases[] = {
        {"a blob read whole", "\x36" + hello, 12, std::nullopt},
        // The checksum's bytes are no part of an entry, whatever they would make of it.
        {"its stream cut to half", "\x36" + hello.substr(0, hello.size() / 2), 12, ends},
        {"its stored stream cut to half", "\x36" + stored.substr(0, stored.size() / 2), 12, ends},
        {"its header cut", "\xb6", 12, ends},
        {"at the checksum", "\x36" + hello, 12 + 1 + hello.size(), ends},
        {"a bit of its stream's checksum flipped", "\x36" + flipped, 12, "incorrect data check"},
        {"claiming a byte more", "\x37" + hello, 12, "it holds fewer bytes than its header claims"},
        {"claiming a byte fewer", "\x35" + hello, 12, "it holds more bytes than its header claims"},
        {"of no type", "\x06" + hello, 12, "its pack entry is malformed"},
        {"a delta reaching back before the pack", "\x66\x7f" + hello, 12,
         "its pack entry is malformed"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(check_entry(pack_of(one.entries), one.offset).damage, one.damage) << one.name;
    }
}

TEST(PackStream, NamesTheBaseOfADeltaReadWhole) {
    const std::string delta = testing::deflated("\x06\x06\x90\x06");
    const std::string base = "\x36" + testing::deflated("hello\n");
    // A delta by offset, its base right before it.
    const std::string by_offset =
        pack_of(base + "\x64" + std::string(1, static_cast<char>(base.size())) + delta);
    const EntryCheck offset_found = check_entry(by_offset, 12 + base.size());
    EXPECT_EQ(offset_found.damage, std::nullopt);
    EXPECT_EQ(offset_found.base_offset, 12u);
    // The same distance written in ten bytes whose value passes 64 bits: wrapped, it would name
    // the same base.
    const std::string wrapped = pack_of(base + "\x64\x80\xfe\xfe\xfe\xfe\xfe\xfe\xfe\xff" +
                                        std::string(1, static_cast<char>(base.size())) + delta);
    EXPECT_EQ(check_entry(wrapped, 12 + base.size()).damage, "its pack entry is malformed");
    EXPECT_EQ(entry_header(wrapped, 12 + base.size()), std::nullopt);
    const std::string id(20, '\x11');
    const std::string by_id = pack_of("\x74" + id + delta);
    const EntryCheck id_found = check_entry(by_id, 12);
    EXPECT_EQ(id_found.damage, std::nullopt);
    EXPECT_EQ(id_found.base_id, id);
}

}  // namespace
}  // namespace tarvic::git

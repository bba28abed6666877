// Finding again why a received pack failed to inflate: on packs git writes, whole, cut short or
// with one entry's stream damaged.
#include "git/pack_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace tarvic::git

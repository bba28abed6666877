// SHA-1 gives the published digests, fed whole or piece by piece, and git's ids of blobs.
#include "git/objects/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::git {
namespace {

std::string hex(const std::array<std::uint8_t, 20>& sum) { return ObjectId{sum}.hex(); }

TEST(Sha1, GivesThePublishedDigests) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(sha1(c.text)), c.digest) << c.text.size();
        // Through the processor's instructions (where it has them) and word by word, the same
        // text fed in pieces of every size up to two blocks.
        for (const bool accelerated : {true, false}) {
            Sha1 whole(accelerated);
            whole.update(c.text);
            EXPECT_EQ(hex(whole.finish()), c.digest) << accelerated;
            for (std::size_t piece = 1; piece <= 130 && c.text.size() < 100; ++piece) {
                Sha1 sum(accelerated);
                for (std::size_t at = 0; at < c.text.size(); at += piece) {
                    sum.update(std::string_view(c.text).substr(at, piece));
                }
                EXPECT_EQ(hex(sum.finish()), c.digest) << piece << " " << accelerated;
            }
        }
    }
}

// An empty piece that points nowhere (a default view), before and after bytes are buffered: the
// sum is that of the other pieces.
TEST(Sha1, TakesEmptyPiecesThatPointNowhere) {
    for (const bool accelerated : {true, false}) {
        Sha1 sum(accelerated);
        sum.update(std::string_view());
        sum.update("ab");
        sum.update(std::string_view());
        sum.update("c");
        EXPECT_EQ(hex(sum.finish()), "a9993e364706816aba3e25717850c26c9cd0d89d") << accelerated;
    }
}

TEST(Sha1, NamesBlobsAsGitDoes) {
    EXPECT_EQ(blob_id("").hex(), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(blob_id("hello\n").hex(), "ce013625030ba8dba906f756967f9e9ca394464a");
}

// An object hashed a piece at a time, whatever the pieces, has the id of its content hashed
// whole: "hello\n", and a text of many blocks.
TEST(Sha1, NamesAnObjectGivenInPieces) {
    std::string text;
    for (int line = 0; text.size() < 5000; ++line) text += "line " + std::to_string(line) + "\n";
    for (const std::string& content : {std::string("hello\n"), text}) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                        std::size_t{65}, std::size_t{4096}, content.size()}) {
            ObjectHash hash("blob", content.size());
            for (std::size_t at = 0; at < content.size(); at += piece) {
                hash.update(std::string_view(content).substr(at, piece));
            }
            EXPECT_EQ(hash.finish(), blob_id(content)) << piece;
        }
    }
}

}  // namespace
}  // namespace tarvic::git

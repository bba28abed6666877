// Tests of the artifact id format.
#include "core/id_generator.h"

#include <gtest/gtest.h>

namespace tarvic::id_generator {
namespace {

// Checks the shape of generated ids over many random draws, and their exact text with scripted
// numbers.
TEST(GenerateArtifactId, AliasHyphenAndSixAlphabetCharacters) {
    for (int i = 0; i < 2000; ++i) {
        std::string id = generate_artifact_id("TRV");
        ASSERT_EQ(id.size(), 10u) << id;
        EXPECT_EQ(id.substr(0, 4), "TRV-");
        for (char c : id.substr(4)) {
            EXPECT_NE(ARTIFACT_ID_ALPHABET.find(c), std::string_view::npos) << id;
            EXPECT_TRUE(c != 'i' && c != 'l' && c != 'o' && c != 'u') << id;
        }
    }
}

TEST(GenerateArtifactId, AliasKeepsItsCaseAndMayBeEmpty) {
    // Each number is an index into the alphabet: 0 gives 0, 31 the last letter z, 8 gives 8, 17
    // gives h, 2 gives 2 and 25 gives s. The second call expects the same six again.
    FixedRandom random({0, 31, 8, 17, 2, 25});
    EXPECT_EQ(generate_artifact_id("abc", random), "abc-0z8h2s");
    EXPECT_EQ(generate_artifact_id("", random), "-0z8h2s");
}

TEST(GenerateArtifactId, EveryCharacterOfTheAlphabetIsDrawn) {
    std::string seen;
    // Up to 6000 characters are drawn for an alphabet of 32, so missing one by chance is
    // practically impossible.
    for (int i = 0; i < 1000 && seen.size() < ARTIFACT_ID_ALPHABET.size(); ++i) {
        for (char c : generate_artifact_id("X").substr(2)) {
            if (seen.find(c) == std::string::npos) seen += c;
        }
    }
    EXPECT_EQ(seen.size(), ARTIFACT_ID_ALPHABET.size());
}

}  // namespace
}  // namespace tarvic::id_generator

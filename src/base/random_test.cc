// Tests of the random byte source and the unbiased choices drawn from it.
#include "base/random.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <set>

namespace tarvic {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(RandomTest, SystemSourceFillsEveryByte) {
    // With 65536 bytes each value is expected about 256 times, so a value that never occurs points
    // to unfilled or skewed output, not chance.
    std::vector<std::uint8_t> bytes(64 * 1024, 0);
    system_random().fill(bytes);
    std::array<int, 256> counts{};
    for (std::uint8_t b : bytes) ++counts[b];
    for (int count : counts) EXPECT_GT(count, 0);
}

TEST(RandomTest, SystemStringsDiffer) {
    const std::string alphabet = "0123456789abcdefghjkmnpqrstvwxyz";
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = random_string(system_random(), alphabet, 6);
        ASSERT_EQ(id.size(), 6u);
        EXPECT_EQ(id.find_first_not_of(alphabet), std::string::npos) << id;
        seen.insert(id);
    }
    // There are 32^6, about 10^9, possible ids, so repeats among 100 are very rare; the margin
    // tolerates a few.
    EXPECT_GT(seen.size(), 95u);
}

TEST(RandomTest, FixedSourceGivesWordsInOrderAndRepeats) {
    FixedRandom source({0x0807060504030201ULL});
    std::array<std::uint8_t, 10> bytes{};
    source.fill(bytes);
    // The lowest byte comes first, and the ninth and tenth bytes start the word over.
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
}

TEST(RandomTest, IndexIsWordModuloN) {
    FixedRandom source({0, 5, 31, 32, 70});
    EXPECT_EQ(random_index(source, 32), 0u);
    EXPECT_EQ(random_index(source, 32), 5u);
    EXPECT_EQ(random_index(source, 32), 31u);
    EXPECT_EQ(random_index(source, 32), 0u);
    // The fifth word is 70, and 70 % 10 = 0.
    EXPECT_EQ(random_index(source, 10), 0u);
}

TEST(RandomTest, IndexRedrawsTheBiasedTail) {
    // 2^64 mod 10 = 6: the six largest words would favour 0..5 and are drawn again.
    FixedRandom source({MAX, MAX - 5, MAX - 6, 7});
    // MAX and MAX - 5 are refused; MAX - 6 is the largest word accepted and gives 9.
    EXPECT_EQ(random_index(source, 10), (MAX - 6) % 10);
    EXPECT_EQ(random_index(source, 10), 7u);
    // With a power of two nothing is refused.
    FixedRandom power({MAX});
    EXPECT_EQ(random_index(power, 32), 31u);
    FixedRandom one({MAX});
    // For n = 1 the excess is 0 and each remainder is 0, so one draw is enough.
    EXPECT_EQ(random_index(one, 1), 0u);
}

TEST(RandomTest, StringUsesOneIndexPerCharacter) {
    FixedRandom source({1, 0, 2, 3});
    // Words 1, 0, 2, 3 pick b, a, c, d; the source then starts over and gives b, a.
    EXPECT_EQ(random_string(source, "abcd", 6), "bacdba");
    EXPECT_EQ(random_string(source, "abcd", 0), "");
}

}  // namespace
}  // namespace tarvic

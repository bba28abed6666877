// Robustness of the JSON reader on truncated, mutated and random input (run under the sanitizers):
// it must never crash, and every failure must point inside the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"

namespace tarvic::json {
namespace {

// Drives parse() with damaged and hostile-looking input and hands each text to check(), which
// accepts either a well-placed error or a value that survives a round trip. Inputs come from
// cutting these documents short, editing them, drawing random bytes and nesting far past the
// limit. Each entry must itself be valid JSON, because the prefix test asserts that before cutting
// it.
const std::vector<std::string> SEEDS = {
    R"({"type":"Status","uptime_secs":12,"clients":3,"version":"1.2.3",)"
    R"("protocol_version":4256227789})",
    R"([1,-2,3.5e-3,1E+9,-0,18446744073709551616,true,false,null,"",{}])",
    R"({"a":{"b":[{"c":"\u00e9\ud83d\ude00\n\t\"\\\/"}]},"d":[[[]]],"e":"caf\u00e9"})",
    "{\n  \"k\": [\n    \"line\",\n    2\n  ]\n}\n",
    "\"h\xC3\xA9llo \xF0\x9F\x98\x80\"",
};

// Checks one input: no crash (the sanitizers watch), a failure's mark lies within the text, and a
// success writes text that reads back to the same generic value.
void check(const std::string& input) {
    auto result = parse(input);
    if (!result.ok()) {
        const Mark mark = result.error().mark;
        auto lines = static_cast<std::uint32_t>(std::count(input.begin(), input.end(), '\n')) + 1;
        ASSERT_GE(mark.line, 1u) << input;
        ASSERT_LE(mark.line, lines) << input;
        // Holds for both kinds of mark: a character's column is at most its offset plus one, and
        // an end mark counts bytes of the last line, 0 for empty input.
        ASSERT_LE(mark.column, input.size()) << input;
        ASSERT_FALSE(result.error().message.empty()) << input;
        return;
    }
    nlohmann::json generic = to_json(*result);
    auto again = parse(dump(generic));
    ASSERT_TRUE(again.ok()) << input << " -> " << dump(generic);
    // Compares generic values rather than texts, as spacing and repeated keys do not survive
    // to_json() and dump().
    ASSERT_EQ(to_json(*again), generic) << input;
}

TEST(JsonFuzz, EveryPrefixOfValidDocuments) {
    for (const std::string& seed : SEEDS) {
        ASSERT_TRUE(parse(seed).ok()) << seed;
        for (std::size_t length = 0; length <= seed.size(); ++length) {
            check(seed.substr(0, length));
        }
    }
}

TEST(JsonFuzz, MutatedDocuments) {
    const std::string alphabet = "[]{}\",:\\u0123456789eE.-+ \n\ttrfn\x80\xC3\xFF";
    std::mt19937 rng(20240611);  // fixed seed: failures reproduce
    // Needs n of at least 1, since n - 1 would wrap for 0; text.size() + 1 below meets that even
    // when edits have emptied the text.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text = SEEDS[pick(SEEDS.size())];
        for (std::size_t edits = 1 + pick(4); edits > 0; --edits) {
            char c = pick(4) == 0 ? static_cast<char>(pick(256)) : alphabet[pick(alphabet.size())];
            // May equal the size, which appends on insert; the other two edits check for it.
            std::size_t at = pick(text.size() + 1);
            switch (pick(3)) {
                case 0:
                    text.insert(at, 1, c);
                    break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                default:
                    if (at < text.size()) text[at] = c;
            }
        }
        check(text);
    }
}

TEST(JsonFuzz, RandomBytes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 64)(rng), '\0');
        // Draws int because the standard distribution is not defined for char types.
        for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        check(text);
    }
}

TEST(JsonFuzz, DeepAndUnbalancedNesting) {
    for (const std::string& unit :
         {std::string("["), std::string("{\"a\":"), std::string("[{\"\":")}) {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += unit;
        // 20000 units exceed MAX_DEPTH many times over, so the depth check has to stop the
        // recursion.
        check(text);
        check(text + "1");
    }
    check(std::string(100000, ']'));
    check(std::string(100000, '"'));
}

}  // namespace
}  // namespace tarvic::json

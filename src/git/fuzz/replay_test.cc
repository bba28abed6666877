// Replays the committed fuzz corpora of the readers of git's files as ordinary tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "git/fuzz/readers_input.h"

namespace tarvic::git::fuzz {
namespace {

using Run = std::string (*)(const std::uint8_t*, std::size_t);

void replay(const std::string& corpus, Run run) {
    const char* source = std::getenv("TARVIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "TARVIC_SOURCE_DIR must name the source tree (ctest sets it)";
    const std::filesystem::path dir =
        std::filesystem::path(source) / "tests/fuzz/git/corpus" / corpus;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "")
            << entry.path().filename();
        ++count;
    }
    EXPECT_GE(count, 3u);
}

TEST(FuzzReplay, IndexCorpusKeepsEveryInvariant) { replay("index", run_index_input); }
TEST(FuzzReplay, CacheTreeCorpusKeepsEveryInvariant) { replay("cache_tree", run_cache_tree_input); }
TEST(FuzzReplay, PackIndexCorpusKeepsEveryInvariant) { replay("pack_index", run_pack_index_input); }
TEST(FuzzReplay, PackEntryCorpusKeepsEveryInvariant) { replay("pack_entry", run_pack_entry_input); }

}  // namespace
}  // namespace tarvic::git::fuzz

// Replays the committed fuzz corpora of the readers of git's files as ordinary tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "git/fuzz/loose_input.h"
#include "git/fuzz/pack_indexer_input.h"
#include "git/fuzz/pack_stream_input.h"
#include "git/fuzz/readers_input.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git::fuzz {
namespace {

using Run = std::string (*)(const std::uint8_t*, std::size_t);

const std::map<std::string, Run>& readers() {
    static const std::map<std::string, Run> all = {{"index", run_index_input},
                                                   {"cache_tree", run_cache_tree_input},
                                                   {"pack_index", run_pack_index_input},
                                                   {"pack_entry", run_pack_entry_input},
                                                   {"pack_stream", run_pack_stream_input},
                                                   {"pack_indexer", run_pack_indexer_input},
                                                   {"loose_object", run_loose_object_input}};
    return all;
}

void replay(const std::string& reader, Run run) {
    tarvic::testing::replay_fuzz_corpus("git/corpus/" + reader, run, 3);
}

TEST(FuzzReplay, IndexCorpusKeepsEveryInvariant) { replay("index", run_index_input); }
TEST(FuzzReplay, CacheTreeCorpusKeepsEveryInvariant) { replay("cache_tree", run_cache_tree_input); }
TEST(FuzzReplay, PackIndexCorpusKeepsEveryInvariant) { replay("pack_index", run_pack_index_input); }
TEST(FuzzReplay, PackEntryCorpusKeepsEveryInvariant) { replay("pack_entry", run_pack_entry_input); }
TEST(FuzzReplay, PackStreamCorpusKeepsEveryInvariant) {
    replay("pack_stream", run_pack_stream_input);
}
TEST(FuzzReplay, PackIndexerCorpusKeepsEveryInvariant) {
    replay("pack_indexer", run_pack_indexer_input);
}
TEST(FuzzReplay, LooseObjectCorpusKeepsEveryInvariant) {
    replay("loose_object", run_loose_object_input);
}

// Every input of every corpus and of the heavy inputs beside them, run alone in a fresh process:
// the memory it takes at its peak stays within a small multiple of its size, and of what one
// read may hold (a pack read holds up to 32 MiB of objects).
TEST(FuzzReplay, CorporaTakeMemoryInProportionToTheirInput) {
    const char* source = std::getenv("TARVIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "TARVIC_SOURCE_DIR must name the source tree (ctest sets it)";
    constexpr std::size_t ALLOWED = std::size_t{64} << 20;
    std::vector<std::pair<std::string, std::filesystem::path>> inputs;
    for (const auto& [reader, run] : readers()) {
        for (const char* kind : {"corpus", "heavy"}) {
            const auto dir = std::filesystem::path(source) / "tests/fuzz/git" / kind / reader;
            if (!std::filesystem::exists(dir)) continue;
            for (const auto& input : std::filesystem::directory_iterator(dir)) {
                inputs.emplace_back(reader, input.path());
            }
        }
    }
    EXPECT_GE(inputs.size(), 16U);
    for (const auto& [reader, path] : inputs) {
        SCOPED_TRACE(reader + "/" + path.filename().string());
        const auto peak = tarvic::testing::peak_growth_of(
            "DISABLED_FuzzReplayChild.*",
            {{"TARVIC_FUZZ_READER", reader}, {"TARVIC_FUZZ_INPUT", path.string()}});
        if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
        EXPECT_LE(*peak, 16 * std::filesystem::file_size(path) + ALLOWED);
    }
}

// The input the test above measures, run only in the fresh process it starts.
TEST(DISABLED_FuzzReplayChild, Runs) {
    if (!tarvic::testing::is_peak_child()) GTEST_SKIP() << "run by the memory test alone";
    const auto run = readers().at(std::getenv("TARVIC_FUZZ_READER"));
    std::ifstream in(std::getenv("TARVIC_FUZZ_INPUT"), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string broken;
    tarvic::testing::print_peak_growth(
        [&] { broken = run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()); });
    EXPECT_EQ(broken, "");
}

}  // namespace
}  // namespace tarvic::git::fuzz

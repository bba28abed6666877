// Replays the committed fuzz corpora of the readers of git's files as ordinary tests.
#include <gtest/gtest.h>

#include <string>

#include "git/fuzz/loose_input.h"
#include "git/fuzz/readers_input.h"
#include "tests/support/fuzz_corpus.h"

namespace tarvic::git::fuzz {
namespace {

using Run = std::string (*)(const std::uint8_t*, std::size_t);

void replay(const std::string& reader, Run run) {
    tarvic::testing::replay_fuzz_corpus("git/corpus/" + reader, run, 3);
}

TEST(FuzzReplay, IndexCorpusKeepsEveryInvariant) { replay("index", run_index_input); }
TEST(FuzzReplay, CacheTreeCorpusKeepsEveryInvariant) { replay("cache_tree", run_cache_tree_input); }
TEST(FuzzReplay, PackIndexCorpusKeepsEveryInvariant) { replay("pack_index", run_pack_index_input); }
TEST(FuzzReplay, PackEntryCorpusKeepsEveryInvariant) { replay("pack_entry", run_pack_entry_input); }
TEST(FuzzReplay, LooseObjectCorpusKeepsEveryInvariant) {
    replay("loose_object", run_loose_object_input);
}

}  // namespace
}  // namespace tarvic::git::fuzz

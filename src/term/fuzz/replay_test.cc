// Replays the committed fuzz corpus of the terminal stream as an ordinary test.
#include <gtest/gtest.h>

#include "term/fuzz/feed_input.h"
#include "tests/support/fuzz_corpus.h"

namespace tarvic::term {
namespace {

TEST(FuzzReplay, CorpusKeepsEveryInvariant) {
    tarvic::testing::replay_fuzz_corpus("term/corpus", fuzz::run_feed_input);
}

}  // namespace
}  // namespace tarvic::term

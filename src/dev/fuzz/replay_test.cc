// Replays the committed fuzz corpus of request heads as an ordinary test.
#include <gtest/gtest.h>

#include "dev/fuzz/head_input.h"
#include "tests/support/fuzz_corpus.h"

namespace tarvic::dev {
namespace {

TEST(HeadFuzzReplay, CorpusAgreesWithThePlainReading) {
    testing::replay_fuzz_corpus("dev/corpus", fuzz::run_head_input);
}

}  // namespace
}  // namespace tarvic::dev

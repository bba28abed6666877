// Replays the committed fuzz corpus of frames and messages as an ordinary test.
#include <gtest/gtest.h>

#include "daemon/fuzz/frame_input.h"
#include "tests/support/fuzz_corpus.h"

namespace tarvic::daemon::protocol {
namespace {

TEST(FuzzReplay, CorpusKeepsEveryInvariant) {
    tarvic::testing::replay_fuzz_corpus("daemon/corpus", fuzz::run_frame_input);
}

}  // namespace
}  // namespace tarvic::daemon::protocol

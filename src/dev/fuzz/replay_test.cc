// Replays the committed fuzz corpora of request heads and of form types as ordinary tests.
#include <gtest/gtest.h>

#include "dev/fuzz/form_type_input.h"
#include "dev/fuzz/head_input.h"
#include "tests/support/fuzz_corpus.h"

namespace tarvic::dev {
namespace {

TEST(HeadFuzzReplay, CorpusAgreesWithThePlainReading) {
    testing::replay_fuzz_corpus("dev/corpus", fuzz::run_head_input);
}

TEST(FormTypeFuzzReplay, CorpusAgreesWithThePlainReading) {
    testing::replay_fuzz_corpus("dev/form_type", fuzz::run_form_type_input);
}

}  // namespace
}  // namespace tarvic::dev

// libFuzzer target for the indexer of received packs: any bytes, as a pack that arrived whole or
// in pieces, never crash the indexer, end alike however they arrive, leave nothing behind where
// they fail, and leave an index the pack index reader takes where they are indexed.
#include <cstdio>
#include <cstdlib>

#include "git/fuzz/pack_indexer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::git::fuzz::run_pack_indexer_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

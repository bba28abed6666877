// libFuzzer target for the terminal stream: any bytes, fed in pieces, keep every invariant.
#include <cstdio>
#include <cstdlib>

#include "term/fuzz/feed_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::term::fuzz::run_feed_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

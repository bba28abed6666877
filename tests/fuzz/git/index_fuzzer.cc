// libFuzzer target for the reader of git's index file: any bytes, as they are and sealed with
// their checksum, never crash, and what reads keeps every invariant.
#include <cstdio>
#include <cstdlib>

#include "git/fuzz/readers_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::git::fuzz::run_index_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

// libFuzzer target for the scan of request heads: any bytes, whole or in pieces, end their head
// (or are refused) where the plain reading says, and a complete head is checked as it says.
#include <cstdio>
#include <cstdlib>

#include "dev/fuzz/head_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::dev::fuzz::run_head_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

// libFuzzer target for the scanner of a received pack's entries: any bytes, as a pack as far as it
// arrived, never crash or read past their end, and what is found in a part is found in the whole.
#include <cstdio>
#include <cstdlib>

#include "git/fuzz/pack_stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::git::fuzz::run_pack_stream_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

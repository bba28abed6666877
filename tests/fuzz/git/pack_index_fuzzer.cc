// libFuzzer target for the reader of pack indexes: any bytes, as the index of a pack made for
// them, never crash, and every blob read is the one asked for.
#include <cstdio>
#include <cstdlib>

#include "git/fuzz/readers_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::git::fuzz::run_pack_index_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

// libFuzzer target for the loose object reader: any bytes as a loose object file never crash,
// spin or read past the file, and what is accepted is exactly what zlib makes of it.
#include <cstdio>
#include <cstdlib>

#include "git/fuzz/loose_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::git::fuzz::run_loose_object_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

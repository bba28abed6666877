// libFuzzer target for the boundary read from a multipart form's Content-Type: any bytes end
// (a field that held the reader would time out) and read as the plain reading says.
#include <cstdio>
#include <cstdlib>

#include "dev/fuzz/form_type_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::dev::fuzz::run_form_type_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

// libFuzzer target for daemon frames and messages: any bytes, read as frames and as requests and
// responses, never crash, and whatever reads writes back to itself.
#include <cstdio>
#include <cstdlib>

#include "daemon/fuzz/frame_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string broken = tarvic::daemon::protocol::fuzz::run_frame_input(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

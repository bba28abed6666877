// Replays the committed fuzz corpus of frames and messages as an ordinary test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "daemon/fuzz/frame_input.h"

namespace tarvic::daemon::protocol {
namespace {

TEST(FuzzReplay, CorpusKeepsEveryInvariant) {
    const char* source = std::getenv("TARVIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "TARVIC_SOURCE_DIR must name the source tree (ctest sets it)";
    const std::filesystem::path dir = std::filesystem::path(source) / "tests/fuzz/daemon/corpus";
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string broken =
            fuzz::run_frame_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        EXPECT_EQ(broken, "") << entry.path().filename();
        ++count;
    }
    EXPECT_GE(count, 5u);
}

}  // namespace
}  // namespace tarvic::daemon::protocol

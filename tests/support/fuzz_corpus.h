// Test support: a fuzz target's committed corpus (a folder below tests/fuzz), replayed as an
// ordinary test through the function the target runs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tarvic::testing {

// RUN(data, size) gives an empty text, or what broke, for each input of tests/fuzz/CORPUS; the
// corpus holds at least AT_LEAST of them.
template <class Run>
void replay_fuzz_corpus(std::string_view corpus, Run run, std::size_t at_least = 5) {
    const char* source = std::getenv("TARVIC_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "TARVIC_SOURCE_DIR must name the source tree (ctest sets it)";
    const std::filesystem::path dir = std::filesystem::path(source) / "tests/fuzz" / corpus;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), "")
            << entry.path().filename();
        ++count;
    }
    EXPECT_GE(count, at_least);
}

}  // namespace tarvic::testing

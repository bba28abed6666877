// Tests that the heaps a command allocates from after asking for large pages are advised so.
#include "platform/heap_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvic::platform {
namespace {

// The flags /proc/self/smaps gives the mapping that holds ADDRESS ("" if none does).
std::string mapping_flags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= at && at < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line.substr(8) + " ";
        }
    }
    return "";
}

TEST(HeapPagesTest, HeapsOfTheMainThreadAndOfStartedThreadsAreAdvised) {
    if (!heap_pages::supported()) GTEST_SKIP() << "malloc is not the C library's in this build";
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "the kernel has no large pages for anonymous memory";
    }
    heap_pages::use_large_pages();
    heap_pages::use_large_pages();  // a second call changes nothing

    // Larger than the part of the main heap below its first 2 MiB boundary, which is not advised.
    constexpr std::size_t SIZE = 4 << 20;
    char* main_block = static_cast<char*>(std::malloc(SIZE));
    ASSERT_NE(main_block, nullptr);
    EXPECT_NE(mapping_flags(main_block + SIZE - 1).find(" hg "), std::string::npos)
        << "main thread's block: " << mapping_flags(main_block + SIZE - 1);
    std::free(main_block);

    // Two threads one after the other: the second may be given the heap the first had.
    for (int round = 0; round < 2; ++round) {
        std::string flags;
        heap_pages::start_thread([&flags] {
            void* block = std::malloc(1 << 20);
            flags = mapping_flags(block);
            std::free(block);
        }).join();
        EXPECT_NE(flags.find(" hg "), std::string::npos) << "round " << round << ": " << flags;
    }
}

}  // namespace
}  // namespace tarvic::platform

/*
 * Derives the machine's memory from two sysconf values, with UINT64_MAX standing for unknown or
 * unrepresentable.
 */
#include "platform/memory.h"

#include <unistd.h>

#include <cstdint>

namespace tarvic::platform {

std::uint64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    const auto count = static_cast<std::uint64_t>(pages);
    const auto size = static_cast<std::uint64_t>(page_size);
    // Dividing first detects overflow before the multiplication could wrap.
    return count > UINT64_MAX / size ? UINT64_MAX : count * size;
}

}  // namespace tarvic::platform

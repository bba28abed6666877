// What the machine offers in memory.
#pragma once

#include <cstdint>

namespace tarvic::platform {

// The bytes of physical memory the machine has; the largest value where the system does not
// tell.
std::uint64_t physical_memory();

}  // namespace tarvic::platform

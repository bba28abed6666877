// What the machine offers in memory.
#pragma once

#include <cstdint>

namespace tarvic::platform {

// The machine's physical memory in bytes (its pages times their size); UINT64_MAX where the
// system does not tell, so that nothing is refused as larger than it.
std::uint64_t physical_memory();

}  // namespace tarvic::platform

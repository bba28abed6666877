// The overlay widget's script, built into the program and served from memory.
#pragma once

#include <string_view>

namespace tarvic::dev::assets {

// The bundle as committed in widget/dist, byte for byte.
std::string_view overlay_bytes();

}  // namespace tarvic::dev::assets

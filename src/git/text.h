// Small text helpers of the git layer.
#pragma once

#include <string>
#include <string_view>

namespace tarvic::git::text {

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace tarvic::git::text

// SHA-1, the hash git's own files end with (the index's checksum): computed here, so that the
// index can be checked before libgit2 is loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvic::git {

std::array<std::uint8_t, 20> sha1(std::string_view bytes);

}  // namespace tarvic::git

// The program's name and version, as the root command, `version` and the banner show them.
#pragma once

#include <string_view>

namespace tarvic::cli {

inline constexpr std::string_view PROGRAM_NAME = "tarvic";
inline constexpr std::string_view PROGRAM_VERSION = TARVIC_VERSION;

}  // namespace tarvic::cli

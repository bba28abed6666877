// Text helpers of the command line for bytes that may not be UTF-8 (arguments, paths).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvic::cli {

// The text with every ill-formed UTF-8 sequence (each maximal part of one) replaced by U+FFFD.
std::string to_lossy(std::string_view text);

// The number of bytes of the character starting at `pos`; 1 for a byte that starts no
// well-formed sequence.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

}  // namespace tarvic::cli

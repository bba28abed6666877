// UTF-8 checks for command-line arguments, which arrive as raw bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvic::cli::args {

bool is_valid_utf8(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD, for showing it in messages.
std::string to_lossy(std::string_view text);

// The number of bytes of the character starting at `pos` (1 for a byte that starts no valid
// sequence).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

}  // namespace tarvic::cli::args

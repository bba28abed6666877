// Base64 with the standard alphabet of RFC 4648 (letters, digits, '+', '/') and '=' padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvic::base64 {

// Always padded to a multiple of four characters.
std::string encode(std::string_view bytes);
// encode(), appended to `out`.
void encode_append(std::string& out, std::string_view bytes);

// Strict: the length must be a multiple of four, '=' may only pad the last group, and the bits
// that padding leaves over must be zero. Anything else gives nullopt.
std::optional<std::string> decode(std::string_view text);

}  // namespace tarvic::base64

// Unicode helpers on ICU: White_Space trimming, Alphabetic, full case mapping. The UTF-8
// coding itself is base/utf8.h.
#pragma once

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tarvic::unicode {

// Trims characters with the Unicode White_Space property. Invalid UTF-8 bytes are kept as they are.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);

// Full case mapping of the root locale: "ß" upper-cases to "SS", and a word-final "Σ" lower-cases
// to "ς". Invalid UTF-8 bytes are kept as they are.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// utf8::is_valid and utf8::next under the names the text helpers' callers use.
inline bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }
inline char32_t decode_next(std::string_view text, std::size_t& pos) {
    return utf8::next(text, pos);
}

}  // namespace tarvic::unicode

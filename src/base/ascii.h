// Character classes of ASCII text that parsers of several formats share.
#pragma once

#include <cstdint>

namespace tarvic {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A letter, a digit, ".", "_" or "-": the characters a file name made from outside text keeps.
constexpr bool is_portable_file_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '.' ||
           c == '_' || c == '-';
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The lowercase hexadecimal digit of a value below 16.
constexpr char hex_digit(unsigned value) {
    return static_cast<char>(value < 10 ? '0' + value : 'a' + (value - 10));
}

// Eight bytes at once: the high bit set for each byte of `word` that is a control character
// (below 0x20) or DEL, zero when none is. A borrow may also flag a byte above one that is, never
// one below, so a nonzero answer only says where to look byte by byte.
constexpr std::uint64_t control_or_delete_bits(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = ONES * 0x80;
    const std::uint64_t deletes = word ^ (ONES * 0x7F);
    return ((word - ONES * 0x20) & ~word & HIGHS) | ((deletes - ONES) & ~deletes & HIGHS);
}

}  // namespace tarvic

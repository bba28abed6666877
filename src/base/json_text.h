// The JSON string writer every JSON text of the program goes through, and numbers for direct
// writers: '"', '\\' and the controls below 0x20 escaped (\b \f \n \r \t, others as \u00xx in
// lower-case hex), everything else, non-ASCII included, written as it is; ill-formed UTF-8
// becomes U+FFFD. Plain runs are copied eight bytes at a time, since text is mostly plain.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tarvic::json {

inline void append_uint(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

inline void append_int(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

namespace detail {

constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGH = 0x8080808080808080ull;

inline std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    return x;
}

// The high bit set in the bytes of `x` that may need escaping: exact for controls, '"' and
// '\\'; a borrow may flag a byte after one of them, which only sends the caller the slow way.
inline std::uint64_t escape_bits(std::uint64_t x) {
    auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    std::uint64_t below_space = (x - ONES * 0x20) & ~x & HIGH;
    return below_space | has_zero(x ^ (ONES * 0x22)) | has_zero(x ^ (ONES * 0x5C));
}

// Writes the escaped form of a control, '"' or '\\'.
inline void escape(std::string& out, std::uint8_t c) {
    static constexpr char HEX[] = "0123456789abcdef";
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
    }
}

// What a quoted string checks besides the bytes to escape.
enum class Check : std::uint8_t { Utf8, EscapesOnly };

// The bytes a string cannot copy as they are: those to escape (controls, '"', '\\') and, when
// UTF-8 is checked, the start of every non-ASCII sequence.
template <Check check>
inline constexpr auto SPECIAL = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    if (check == Check::Utf8) {
        for (int c = 0x80; c < 0x100; ++c) table[c] = true;
    }
    table['"'] = table['\\'] = true;
    return table;
}();

// The quoted string that append_quoted() and append_quoted_well_formed() write.
template <Check check>
void quoted(std::string& out, std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    const std::size_t mark = out.size();
    out += '"';
    std::size_t start = 0;
    std::size_t i = 0;
    // Where to try eight bytes at once again: a block that fails is read byte by byte first,
    // except when only escapes are looked for: then it is entered at its first byte to escape
    // (the lowest flagged byte is never a false one). Text dense with UTF-8 sequences is read
    // faster byte by byte.
    std::size_t next_block = 0;
    while (i < size) {
        // Eight ordinary bytes at a time: text is mostly plain.
        if (i >= next_block && i + 8 <= size) {
            const std::uint64_t x = load8(bytes + i);
            const std::uint64_t bits = (check == Check::Utf8 ? x & HIGH : 0) | escape_bits(x);
            if (bits == 0) {
                i += 8;
                continue;
            }
            if (check == Check::Utf8) {
                next_block = i + 8;
            } else {
                const int skip = std::endian::native == std::endian::little
                                     ? std::countr_zero(bits)
                                     : std::countl_zero(bits);
                i += static_cast<std::size_t>(skip) / 8;
            }
        }
        const std::uint8_t c = bytes[i];
        if (!SPECIAL<check>[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            int len = utf8::valid_length(bytes + i, size - i);
            if (len == 0) {
                out.resize(mark);
                quoted<check>(out, utf8::lossy(text));
                return;
            }
            i += static_cast<std::size_t>(len);
            continue;
        }
        out.append(text.data() + start, i - start);
        start = ++i;
        escape(out, c);
    }
    out.append(text.data() + start, size - start);
    out += '"';
}

}  // namespace detail

// Whether a JSON string writes byte `c` escaped: a control, '"' or '\\'.
inline bool escaped(std::uint8_t c) { return detail::SPECIAL<detail::Check::EscapesOnly>[c]; }

// Appends `text` as a quoted JSON string; ill-formed UTF-8 is written with U+FFFD in its place
// (each maximal ill-formed part once, as utf8::lossy does).
inline void append_quoted(std::string& out, std::string_view text) {
    detail::quoted<detail::Check::Utf8>(out, text);
}

// append_quoted() for text known to be well-formed UTF-8, as the screen's always is: only the
// bytes to escape are looked for, eight at a time whatever the script.
inline void append_quoted_well_formed(std::string& out, std::string_view text) {
    detail::quoted<detail::Check::EscapesOnly>(out, text);
}

}  // namespace tarvic::json

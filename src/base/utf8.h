// UTF-8 by the well-formed byte sequences of the Unicode standard (no overlong forms, no
// surrogates, nothing above U+10FFFF): encoding, decoding, checking and lossy conversion. Inline,
// for the emulator's hot paths.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tarvic::utf8 {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// Writes the sequence of `cp` (at most 4 bytes) at `out` and returns its length.
inline std::size_t encode(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

inline void append(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, encode(cp, bytes));
}

// The length of the sequence append() writes for `cp`.
inline std::size_t encoded_size(char32_t cp) {
    return std::size_t{1} + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
}

// The length of the sequence a lead byte starts; 0 for a byte that cannot start one.
inline int sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `bytes` (1-4 of them, the first a valid lead) are a valid prefix of a sequence: the
// continuation bytes are in range, with the narrower second-byte ranges that exclude overlong
// forms, surrogates and code points above U+10FFFF.
inline bool valid_prefix(const std::uint8_t* bytes, int count) {
    for (int i = 1; i < count; ++i) {
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (i == 1) {
            if (bytes[0] == 0xE0) lo = 0xA0;
            if (bytes[0] == 0xED) hi = 0x9F;
            if (bytes[0] == 0xF0) lo = 0x90;
            if (bytes[0] == 0xF4) hi = 0x8F;
        }
        if (bytes[i] < lo || bytes[i] > hi) return false;
    }
    return true;
}

// The length of the well-formed sequence at the start of `bytes` (`size` of them, the first one
// 0x80 or above), or 0 when it is ill-formed or cut: valid_prefix for the whole sequence, in
// fewer steps for the common two- and three-byte forms.
inline int valid_length(const std::uint8_t* bytes, std::size_t size) {
    auto continuation = [&](std::size_t i) { return i < size && (bytes[i] & 0xC0) == 0x80; };
    const std::uint8_t lead = bytes[0];
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED) {
        return continuation(1) && continuation(2) ? 3 : 0;
    }
    int len = sequence_length(lead);
    if (len == 0 || static_cast<std::size_t>(len) > size || !valid_prefix(bytes, len)) return 0;
    return len;
}

// The number of bytes of the character starting at `pos` (inside the text); 1 for a byte that
// starts no well-formed sequence.
inline std::size_t char_length(std::string_view text, std::size_t pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    if (bytes[0] < 0x80) return 1;
    const int len = valid_length(bytes, text.size() - pos);
    return len == 0 ? 1 : static_cast<std::size_t>(len);
}

inline char32_t decode_complete(const std::uint8_t* bytes, int count) {
    switch (count) {
        case 1:
            return bytes[0];
        case 2:
            return ((bytes[0] & 0x1Fu) << 6) | (bytes[1] & 0x3Fu);
        case 3:
            return ((bytes[0] & 0x0Fu) << 12) | ((bytes[1] & 0x3Fu) << 6) | (bytes[2] & 0x3Fu);
        default:
            return ((bytes[0] & 0x07u) << 18) | ((bytes[1] & 0x3Fu) << 12) |
                   ((bytes[2] & 0x3Fu) << 6) | (bytes[3] & 0x3Fu);
    }
}

// The code point when `text` is exactly one well-formed sequence.
inline std::optional<char32_t> single(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    int len = sequence_length(bytes[0]);
    if (len != static_cast<int>(text.size()) || !valid_prefix(bytes, len)) return std::nullopt;
    return decode_complete(bytes, len);
}

// Decodes the code point starting at `pos` (which must lie inside the text), advancing it; a
// byte that starts no well-formed sequence gives U+FFFD and advances by one.
inline char32_t next(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    int len = sequence_length(bytes[0]);
    if (len == 0 || pos + len > text.size() || !valid_prefix(bytes, len)) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    pos += len;
    return decode_complete(bytes, len);
}

// The length of the ASCII prefix, eight bytes at a time.
inline std::size_t ascii_prefix(std::string_view text) {
    std::size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (pos < text.size() && static_cast<std::uint8_t>(text[pos]) < 0x80) ++pos;
    return pos;
}

// Whether the bytes are well-formed UTF-8.
inline bool is_valid(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t pos = ascii_prefix(text);
    while (pos < text.size()) {
        if (data[pos] < 0x80) {
            ++pos;
            continue;
        }
        const int len = valid_length(data + pos, text.size() - pos);
        if (len == 0) return false;
        pos += static_cast<std::size_t>(len);
    }
    return true;
}

// The text with each ill-formed sequence (its longest valid beginning, at least one byte)
// replaced by U+FFFD, as the Unicode standard recommends; well-formed text comes back unchanged.
inline std::string lossy(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // A leading run of ASCII, often the whole text, is copied in one go.
    std::size_t pos = 0;
    while (pos < bytes.size() && data[pos] < 0x80) ++pos;
    std::string out(bytes.substr(0, pos));
    if (pos == bytes.size()) return out;
    out.reserve(bytes.size());
    while (pos < bytes.size()) {
        int len = sequence_length(data[pos]);
        int have = 1;
        while (len > 1 && have < len && pos + have < bytes.size() &&
               valid_prefix(data + pos, have + 1)) {
            ++have;
        }
        if (len == 0 || have < len) {
            append(out, REPLACEMENT_CHARACTER);
            pos += static_cast<std::size_t>(have);
            continue;
        }
        out.append(bytes.substr(pos, static_cast<std::size_t>(len)));
        pos += static_cast<std::size_t>(len);
    }
    return out;
}

}  // namespace tarvic::utf8

// Unicode helpers: a strict UTF-8 decoder of our own, ICU for properties and case mapping, and
// plain byte loops for ASCII text, which is nearly all of what passes through here.
#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cassert>
#include <cstdint>
#include <cstring>

namespace tarvic::unicode {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the well-formed sequence at `pos` (0 when the bytes there are malformed), with its
// code point in `out`. Overlong forms, surrogates and values above U+10FFFF are malformed.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        out = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t code = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if (next < low || next > high) return 0;
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (next & 0x3F);
    }
    out = code;
    return length;
}

// Length of the ASCII prefix, eight bytes at a time.
std::size_t ascii_prefix(std::string_view text) {
    std::size_t pos = 0;
    for (; pos + 8 <= text.size(); pos += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + pos, 8);
        if (word & 0x8080808080808080ULL) break;
    }
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
    return pos;
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

enum class Case { Upper, Lower };

std::string map_case(std::string_view text, Case target) {
    if (ascii_prefix(text) == text.size()) {
        std::string result(text);
        const char from = target == Case::Upper ? 'a' : 'A';
        const char to = target == Case::Upper ? 'A' : 'a';
        for (char& c : result) {
            if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
        }
        return result;
    }
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    const icu::StringPiece source(text.data(), static_cast<std::int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the same mapping whatever the user's language settings are.
    if (target == Case::Upper) {
        icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, status);
    } else {
        icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, status);
    }
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isUAlphabetic(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_at(text, pos, c);
        if (length == 0 || !is_white_space(c)) break;
        pos += length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_ascii_white_space(last)) break;
            --end;
            continue;
        }
        // Step back to the lead byte; the sequence counts only when it is well-formed and ends
        // exactly here.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        char32_t c = 0;
        if (decode_at(text, start, c) != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_upper(std::string_view text) { return map_case(text, Case::Upper); }

std::string to_lower(std::string_view text) { return map_case(text, Case::Lower); }

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = ascii_prefix(text);
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_at(text, pos, c);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

char32_t decode_next(std::string_view text, std::size_t& pos) {
    assert(pos < text.size());
    char32_t c = 0;
    const std::size_t length = decode_at(text, pos, c);
    if (length == 0) {
        ++pos;
        return REPLACEMENT_CHARACTER;
    }
    pos += length;
    return c;
}

}  // namespace tarvic::unicode

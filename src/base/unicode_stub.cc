// Temporary stand-in for the Unicode helpers this branch calls (trimming, UTF-8 check), until the
// ICU-based implementation lands; remove when it does.
#include "base/unicode.h"

namespace tarvic::unicode {

// U+200B, just past the 0x2000 range, is not white space and stops a trim.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Needs pos < text.size(). It moves pos by at least one byte, so callers' loops end; an ill-formed
// sequence gives U+FFFD and consumes one byte.
char32_t decode_next(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    // Length 0 marks bytes that cannot lead: continuations, 0xC0 and 0xC1 (overlong forms only),
    // and those above 0xF4.
    int length = b0 < 0x80                  ? 1
                 : b0 >= 0xC2 && b0 < 0xE0  ? 2
                 : b0 >= 0xE0 && b0 < 0xF0  ? 3
                 : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                            : 0;
    if (length == 1) return ++pos, b0;
    if (length == 0 || pos + length > text.size()) return ++pos, 0xFFFD;
    // Keeps the lead byte's payload bits: for C2 A0 the mask is 0x1F, leaving 2, and the loop
    // makes (2 << 6) | 0x20 = 0xA0.
    char32_t cp = b0 & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return ++pos, 0xFFFD;
        cp = (cp << 6) | (byte(pos + i) & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return ++pos, 0xFFFD;
    }
    pos += length;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        // A genuine U+FFFD in the text takes three bytes, so only a one-byte step means a decoding
        // failure.
        if (decode_next(text, pos) == 0xFFFD && pos - start == 1 &&
            static_cast<unsigned char>(text[start]) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(decode_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    // Scans forward, with end kept just past the last character that is not white space: "a b "
    // ends at 3, and all-blank text at 0.
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = decode_next(text, pos);
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace tarvic::unicode

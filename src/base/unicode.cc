// Unicode helpers: ICU for properties and case mapping, and plain byte loops for ASCII text, which
// is nearly all of what passes through here.
#include "base/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace tarvic::unicode {

namespace {

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

enum class Case { Upper, Lower };

std::string map_case(std::string_view text, Case target) {
    if (utf8::ascii_prefix(text) == text.size()) {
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
        std::size_t next = pos;
        // An ill-formed byte gives U+FFFD, which is no white space.
        if (!is_white_space(utf8::next(text, next))) break;
        pos = next;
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
        std::size_t next = start;
        if (!is_white_space(utf8::next(text, next)) || next != end) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_upper(std::string_view text) { return map_case(text, Case::Upper); }

std::string to_lower(std::string_view text) { return map_case(text, Case::Lower); }

}  // namespace tarvic::unicode

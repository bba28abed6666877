// Pieces of JSON text for the emulator's direct writers: numbers, and strings escaped exactly as
// the daemon's JSON writer escapes them, so a message reads the same whichever way it was built.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/utf8.h"

namespace tarvic::term::json_text {

inline void number(std::string& out, std::uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

inline void number_signed(std::string& out, std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// A quoted string: '"' and '\\' escaped, the controls below 0x20 as \b, \f, \n, \r, \t or
// \u00xx, everything else as it is. Ill-formed UTF-8 is written with U+FFFD in its place.
inline void string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    if (!utf8::is_valid(text)) {
        string(out, utf8::lossy(text));
        return;
    }
    out += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + start, i - start);
        start = i + 1;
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
    out.append(text.data() + start, text.size() - start);
    out += '"';
}

}  // namespace tarvic::term::json_text

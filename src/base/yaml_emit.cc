// Our own block-style YAML writer: texts are written plain only where every YAML 1.1 and 1.2
// reader reads them back unchanged, and double-quoted with escapes everywhere else.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/float_format.h"
#include "base/yaml.h"

namespace tarvic::yaml {
namespace {

// YAML limits an implicit key to 1024 characters; stay clear of it.
constexpr std::size_t MAX_IMPLICIT_KEY = 1000;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decodes one UTF-8 sequence at `pos`; returns U+FFFD and advances one byte on malformed input.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int length = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (length == 0 || b0 > 0xF4 || pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = b0 & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return cp;
}

// Code points YAML does not allow unescaped, that readers treat as line breaks or byte-order
// marks, or that are white space some readers trim from a plain scalar.
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
}

bool is_unicode_space(char32_t c) {
    return c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The words that some YAML 1.1 or 1.2 reader resolves to a boolean or null.
bool is_reserved_word(std::string_view t) {
    static constexpr std::string_view WORDS[] = {
        "y",  "Y",    "yes",  "Yes",  "YES",   "n",     "N",     "no", "No",
        "NO", "true", "True", "TRUE", "false", "False", "FALSE", "on", "On",
        "ON", "off",  "Off",  "OFF",  "null",  "Null",  "NULL"};
    for (std::string_view word : WORDS) {
        if (t == word) return true;
    }
    return false;
}

void append_hex(std::string& out, char prefix, std::uint32_t value, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

void append_escaped(std::string& out, char32_t c) {
    switch (c) {
        case 0x00:
            out += "\\0";
            return;
        case 0x07:
            out += "\\a";
            return;
        case 0x08:
            out += "\\b";
            return;
        case 0x09:
            out += "\\t";
            return;
        case 0x0A:
            out += "\\n";
            return;
        case 0x0B:
            out += "\\v";
            return;
        case 0x0C:
            out += "\\f";
            return;
        case 0x0D:
            out += "\\r";
            return;
        case 0x1B:
            out += "\\e";
            return;
        case 0x85:
            out += "\\N";
            return;
        case 0x2028:
            out += "\\L";
            return;
        case 0x2029:
            out += "\\P";
            return;
    }
    if (c <= 0xFF) {
        append_hex(out, 'x', c, 2);
    } else {
        append_hex(out, 'u', c, 4);
    }
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Double quotes read the same in every YAML version. Bytes that are not UTF-8 cannot be written in
// YAML at all; they become U+FFFD.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = next_code_point(text, pos);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (needs_escape(c)) {
            append_escaped(out, c);
        } else {
            append_utf8(out, c);
        }
    }
    out += '"';
}

// Shortest text that reads back as the same double, in a form YAML 1.1 readers also take for a
// float (they want a "." in the mantissa and a sign in the exponent): 3 -> "3.0", 1e21 ->
// "1.0e+21".
void append_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += ".nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-.inf" : ".inf";
        return;
    }
    std::string text = format_float(value);
    std::size_t exponent = text.find('e');
    if (exponent == std::string::npos) {
        out += text;
        return;
    }
    std::string_view mantissa = std::string_view(text).substr(0, exponent);
    std::string_view power = std::string_view(text).substr(exponent + 1);
    out += mantissa;
    if (mantissa.find('.') == std::string_view::npos) out += ".0";
    out += 'e';
    if (power[0] != '-' && power[0] != '+') out += '+';
    out += power;
}

template <class Int>
void append_integer(std::string& out, Int value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_scalar(std::string& out, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            out += "null";
            return;
        case Value::Kind::Bool:
            out += value.as_bool() ? "true" : "false";
            return;
        case Value::Kind::Int:
            append_integer(out, value.as_int());
            return;
        case Value::Kind::UInt:
            append_integer(out, value.as_uint());
            return;
        case Value::Kind::Float:
            append_float(out, value.as_float());
            return;
        case Value::Kind::String:
            if (can_be_plain(value.as_string())) {
                out += value.as_string();
            } else {
                append_quoted(out, value.as_string());
            }
            return;
        case Value::Kind::Seq:
            out += "[]";
            return;
        case Value::Kind::Map:
            out += "{}";
            return;
    }
}

bool is_block(const Value& value) {
    return (value.is_seq() && !value.as_seq().empty()) ||
           (value.is_map() && !value.as_map().empty());
}

void emit_block(std::string& out, const Value& value, int indent, bool continues_line);

// The part after "key:" or "-": a scalar on the same line, a block on the following lines (or, for
// a sequence item, starting on the same line).
void emit_after_indicator(std::string& out, const Value& value, int indent, bool inline_block) {
    if (!is_block(value)) {
        out += ' ';
        append_scalar(out, value);
        out += '\n';
    } else if (inline_block) {
        out += ' ';
        emit_block(out, value, indent + 2, true);
    } else {
        out += '\n';
        emit_block(out, value, indent + 2, false);
    }
}

// Writes a non-empty collection; every line but a continued first one starts with `indent` spaces.
void emit_block(std::string& out, const Value& value, int indent, bool continues_line) {
    bool first = true;
    auto start_line = [&] {
        if (!(first && continues_line)) out.append(indent, ' ');
        first = false;
    };
    if (value.is_seq()) {
        for (const Value& item : value.as_seq()) {
            start_line();
            out += '-';
            emit_after_indicator(out, item, indent, true);
        }
        return;
    }
    for (const MapEntry& entry : value.as_map()) {
        start_line();
        if (is_block(entry.key)) {
            // A collection as key: the explicit "? key" / ": value" form.
            out += '?';
            emit_after_indicator(out, entry.key, indent, true);
            out.append(indent, ' ');
        } else {
            std::size_t key_start = out.size();
            append_scalar(out, entry.key);
            if (out.size() - key_start > MAX_IMPLICIT_KEY) {
                // Readers refuse longer implicit keys.
                out.insert(key_start, "? ");
                out += '\n';
                out.append(indent, ' ');
            }
        }
        out += ':';
        emit_after_indicator(out, entry.value, indent, false);
    }
}

}  // namespace

bool can_be_plain(std::string_view text) {
    if (text.empty() || is_reserved_word(text)) return false;
    // Numbers, dates, times, ".inf", "~", "<<", "=" and every indicator character start with
    // something other than a letter, "_" or "/"; so do texts with leading white space.
    unsigned char first = static_cast<unsigned char>(text[0]);
    if (!(is_ascii_letter(text[0]) || text[0] == '_' || text[0] == '/' || first >= 0x80)) {
        return false;
    }
    char last = text.back();
    if (last == ' ' || last == ':') return false;
    if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
        return false;
    }
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        c = next_code_point(text, pos);
        if (c == 0xFFFD && pos - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
            return false;  // not UTF-8
        }
        if (needs_escape(c)) return false;
        if (start == 0 && is_unicode_space(c)) return false;
    }
    return !is_unicode_space(c);
}

std::string emit(const Value& value) {
    std::string out;
    if (is_block(value)) {
        emit_block(out, value, 0, false);
    } else {
        append_scalar(out, value);
        out += '\n';
    }
    return out;
}

}  // namespace tarvic::yaml

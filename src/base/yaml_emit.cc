// Our own block-style YAML writer: texts are written plain only where every YAML 1.1 and 1.2
// reader reads them back unchanged, and double-quoted with escapes everywhere else.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "base/float_format.h"
#include "base/unicode.h"
#include "base/yaml.h"

namespace tarvic::yaml {
namespace {

// YAML limits an implicit key to 1024 characters; stay clear of it.
constexpr std::size_t MAX_IMPLICIT_KEY = 1000;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Code points YAML does not allow unescaped, or that readers take for line breaks or byte-order
// marks.
bool needs_escape(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           c == 0xFEFF || c == 0xFFFE || c == 0xFFFF;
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

// Double quotes read the same in every YAML version. Bytes that are not UTF-8 cannot be written in
// YAML at all; they become U+FFFD.
void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = unicode::decode_next(text, pos);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (needs_escape(c)) {
            append_escaped(out, c);
        } else if (c == 0xFFFD && pos - start == 1 &&
                   static_cast<unsigned char>(text[start]) >= 0x80) {
            out += "\xEF\xBF\xBD";  // a byte that is not UTF-8
        } else {
            out.append(text, start, pos - start);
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
    if (!unicode::is_valid_utf8(text)) return false;
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        c = unicode::decode_next(text, pos);
        if (needs_escape(c)) return false;
        if (start == 0 && unicode::is_white_space(c)) return false;
    }
    return !unicode::is_white_space(c);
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

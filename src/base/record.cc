// The record reader's messages and its scalar, variant and map readers.
#include "base/record.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "base/float_format.h"
#include "base/json.h"

namespace tarvic::rec {

namespace {

// A float as messages show it: plain decimal with ".0" when whole; "NaN", "inf", "-inf".
std::string float_text(double value) {
    std::string out = format_plain_decimal(value);
    // The finite check keeps ".0" off "inf" and "NaN"; a whole number such as 3 becomes "3.0".
    if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Separates two failures: a value that isn't an integer is an invalid type, while an integer that
// doesn't fit T is an invalid value. Reading 300 as u8 gives "invalid value: integer `300`,
// expected u8".
template <class T>
R<T> read_integer(const Value& value, std::string_view name) {
    if (value.is_uint()) {
        // std::in_range compares by mathematical value across signedness, so the cast after it
        // can't wrap; -1 read as u64 is refused in the branch below.
        if (std::in_range<T>(value.as_uint())) return static_cast<T>(value.as_uint());
    } else if (value.is_int()) {
        if (std::in_range<T>(value.as_int())) return static_cast<T>(value.as_int());
    } else {
        return err(invalid_type(value, name));
    }
    return err(invalid_value(value, name));
}

}  // namespace

// Puts text in double quotes and escapes quotes, backslashes and control characters, so that a
// message stays on one line and shows invisible characters.
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; bytes from 0x80 up would then be negative and pass the c <
        // 0x20 test as controls.
        auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\0':
                out += "\\0";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default: {
                // At the end of the text this is 0, which is outside 0x80..0x9F, so a trailing
                // 0xC2 is copied as it is.
                auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
                if (c < 0x20 || c == 0x7F) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
                } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 controls
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", next);
                    ++i;
                } else {
                    // Bytes of other multi-byte characters pass through one by one, unchanged.
                    out += static_cast<char>(c);
                }
            }
        }
    }
    out += '"';
    return out;
}

std::string Error::text() const {
    if (mark.line == 0) return message;
    return fmt::format("{} at line {} column {}", message, mark.line, mark.column);
}

// Describes the value found, for the first half of the invalid_type and invalid_value messages.
// Scalars show their content, while sequences and maps are only named, which keeps messages short.
std::string unexpected(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return "unit value";
        case Value::Kind::Bool:
            return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Int:
            return fmt::format("integer `{}`", value.as_int());
        case Value::Kind::UInt:
            return fmt::format("integer `{}`", value.as_uint());
        case Value::Kind::Float:
            return fmt::format("floating point `{}`", float_text(value.as_float()));
        case Value::Kind::String:
            return "string " + debug_quote(value.as_string());
        case Value::Kind::Seq:
            return "sequence";
        case Value::Kind::Map:
            return "map";
    }
    // The switch has no default, so a compiler that checks enum switches can report a newly added
    // kind; this return covers values outside the enum.
    return "unknown value";
}

Error invalid_type(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", unexpected(value), expected),
                 value.mark};
}

Error invalid_value(const Value& value, std::string_view expected) {
    return invalid_value(unexpected(value), expected, value.mark);
}

// For callers with their own description of what was found; the overload above gets here with
// unexpected(value) and the value's mark.
Error invalid_value(std::string_view unexpected_text, std::string_view expected, Mark mark) {
    return Error{fmt::format("invalid value: {}, expected {}", unexpected_text, expected), mark};
}

Error invalid_length(std::size_t length, std::string_view expected, Mark mark) {
    return Error{fmt::format("invalid length {}, expected {}", length, expected), mark};
}

Error missing_field(std::string_view field, Mark mark) {
    return Error{fmt::format("missing field `{}`", field), mark};
}

Error duplicate_field(std::string_view field, Mark mark) {
    return Error{fmt::format("duplicate field `{}`", field), mark};
}

Error duplicate_entry(std::string_view key, Mark mark) {
    // The key is quoted with escapes, unlike the field names above, which go into backticks as
    // they are.
    return Error{"duplicate entry with key " + debug_quote(key), mark};
}

// The wording depends on the number of names: "expected `a`", "expected `a` or `b`", or "expected
// one of `a`, `b`, `c`". The order is that of the given span.
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                      Mark mark) {
    if (expected.empty()) {
        return Error{fmt::format("unknown variant `{}`, there are no variants", variant), mark};
    }
    std::string names;
    if (expected.size() == 1) {
        names = fmt::format("`{}`", expected[0]);
    } else if (expected.size() == 2) {
        names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
    } else {
        names = "one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) names += ", ";
            fmt::format_to(std::back_inserter(names), "`{}`", expected[i]);
        }
    }
    return Error{fmt::format("unknown variant `{}`, expected {}", variant, names), mark};
}

Error untagged_mismatch(std::string_view enum_name, Mark mark) {
    return Error{fmt::format("data did not match any variant of untagged enum {}", enum_name),
                 mark};
}

Error custom(std::string message, Mark mark) { return Error{std::move(message), mark}; }

R<std::string> read_string(const Value& value) {
    if (!value.is_string()) return err(invalid_type(value, "a string"));
    return value.as_string();
}

R<bool> read_bool(const Value& value) {
    if (!value.is_bool()) return err(invalid_type(value, "a boolean"));
    return value.as_bool();
}

// The second argument is the type name that error messages show as expected, so it must match the
// template argument.
R<std::int64_t> read_i64(const Value& value) { return read_integer<std::int64_t>(value, "i64"); }
R<std::int32_t> read_i32(const Value& value) { return read_integer<std::int32_t>(value, "i32"); }
R<std::uint64_t> read_u64(const Value& value) { return read_integer<std::uint64_t>(value, "u64"); }
R<std::uint32_t> read_u32(const Value& value) { return read_integer<std::uint32_t>(value, "u32"); }
R<std::uint16_t> read_u16(const Value& value) { return read_integer<std::uint16_t>(value, "u16"); }
R<std::uint8_t> read_u8(const Value& value) { return read_integer<std::uint8_t>(value, "u8"); }

R<double> read_f64(const Value& value) {
    if (!value.is_number()) return err(invalid_type(value, "f64"));
    return value.as_double();
}

// Accepts other scalars where a text is wanted. A string is returned as it is, then a non-empty
// source text takes precedence, and only without one is the text rebuilt from the typed value.
R<std::string> read_scalar_text(const Value& value) {
    if (value.is_string()) return value.as_string();
    if (!value.is_scalar()) return err(invalid_type(value, "a string"));
    if (!value.source.empty()) return value.source;
    switch (value.kind()) {
        case Value::Kind::Bool:
            return std::string(value.as_bool() ? "true" : "false");
        case Value::Kind::Int:
            return std::to_string(value.as_int());
        case Value::Kind::UInt:
            return std::to_string(value.as_uint());
        case Value::Kind::Float:
            // Uses the same form as error messages, so a whole float keeps its ".0".
            return float_text(value.as_float());
        default:
            return std::string();  // an empty value
    }
}

// Returns the index of the matching entry in names, so callers can map it to an enum by position;
// reordering the names changes the result. The comparison is exact, including case.
R<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names) {
    std::string_view name;
    if (value.is_string()) {
        name = value.as_string();
    } else if (value.is_scalar() && !value.source.empty()) {
        // A scalar that was parsed as another kind, such as a boolean or number, can still name a
        // variant through its source text.
        name = value.source;
    } else {
        return err(invalid_type(value, "variant identifier"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first match wins if a name is listed twice.
        if (names[i] == name) return i;
    }
    return err(unknown_variant(name, names, value.mark));
}

R<std::vector<std::string>> read_strings(const Value& value) {
    return read_seq(value, read_string);
}

R<Value> parse_json(std::string_view text) {
    auto value = json::parse(text);
    // Translates the parser's error into this reader's Error and keeps its position.
    if (!value.ok()) return err(Error{std::move(value.error().message), value.error().mark});
    // Calling value() on an rvalue lets the parsed tree be moved out instead of copied.
    return std::move(value).value();
}

R<MapReader> MapReader::open(const Value& value, std::string_view expected) {
    if (!value.is_map()) return err(invalid_type(value, expected));
    return MapReader(value);
}

// An absent key is not an error: the result is then a null pointer, and the caller decides whether
// the field is required. A found pointer refers into the map's own entries, so it is valid only
// while they are.
R<const Value*> MapReader::get(std::string_view key) const {
    const Value* found = nullptr;
    for (const MapEntry& entry : m_map->as_map()) {
        // Keys that aren't strings are passed over, so an integer key 1 doesn't match "1".
        if (!entry.key.is_string() || entry.key.as_string() != key) continue;
        // The scan goes on after the first match to catch a repeated key; the error carries the
        // position of the second one.
        if (found) return err(duplicate_field(key, entry.key.mark));
        found = &entry.value;
    }
    return found;
}

R<std::size_t> MapReader::tag_index(std::string_view key,
                                    std::span<const std::string_view> variants) const {
    const Value* value = TRY(get(key));
    // There is no entry to point at, so the error carries the map's position.
    if (!value) return err(missing_field(key, m_map->mark));
    return read_variant(*value, variants);
}

R<std::string> MapReader::tag(std::string_view key,
                              std::span<const std::string_view> variants) const {
    // The index is within range because read_variant returns only positions it matched in this
    // same span.
    return std::string(variants[TRY(tag_index(key, variants))]);
}

}  // namespace tarvic::rec

// Strict JSON reading into a Value tree, and JSON writing helpers on nlohmann-json.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace tarvic::json {

struct ParseError {
    // The message without position, e.g. "trailing characters", "EOF while parsing a value".
    std::string message;
    // Line and column (1-based, columns counted in bytes) of the offending character; at the end of
    // the input, the position just after the last character (column 0 on an empty last line).
    Mark mark;
    // message + " at line {} column {}".
    std::string text() const;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Arrays and objects nest at most this deep, the outermost one included.
inline constexpr std::uint32_t MAX_DEPTH = 127;

// Reads exactly one JSON value (surrounding white space allowed). Non-negative integers read as
// UInt, negative ones as Int, when they fit; integers beyond 64 bits, "-0" and numbers with a
// fraction or exponent read as Float (a float beyond the double range fails with "number out of
// range"). Strings must be well-formed UTF-8 and read as String with DoubleQuoted style; other
// scalars have Plain style; every value carries the mark of its first character. Object keys
// stay in source order with duplicates kept (record readers refuse them). Nesting deeper than
// MAX_DEPTH fails with "recursion limit exceeded".
Result<Value, ParseError> parse(std::string_view text);

// Converts a Value into nlohmann's generic value (objects with byte-sorted keys). Map keys that
// are not text are written as their scalar text; of a key given twice, the first entry is kept.
nlohmann::json to_json(const Value& value);

// Compact text of a generic value; invalid UTF-8 is replaced by U+FFFD, never thrown. Strings
// escape only '"', '\\' and control characters below U+0020 (\b \t \n \f \r, others as \u00xx in
// lower-case hex); everything else, non-ASCII included, is written as UTF-8. Floats take their
// shortest round-trip form as format_float lays it out ("3.0", "0.00001", "1e16"); non-finite
// floats are written as null.
std::string dump(const nlohmann::json& value);
// Pretty text with a two-space indent ("{}" and "[]" for empty containers).
std::string dump_pretty(const nlohmann::json& value);
// Compact JSON text laid out as dump_pretty lays out a value: one member or element per line, two
// spaces of indentation per level and ": " after keys; empty containers stay "{}" and "[]".
std::string pretty(std::string_view compact);

// A JSON string literal with the quotes, escaped as dump() escapes strings (append_quoted in
// base/json_text.h writes one into a buffer).
std::string quote(std::string_view text);

// What an optional member whose value is unset becomes.
enum class Absent { Omitted, Null };

// Writes one compact JSON object whose members keep the order in which they are added, for
// records whose JSON text follows their declaration order. A nested record or a container is
// written by its own writer (or dump()) and added with raw(), or written straight into the text
// with member(). The optional overloads leave the member out when the value is unset, or write
// null with Absent::Null.
//
//     ObjectWriter w;
//     w.text("id", id).text("artifactId", artifact_id).raw("replies", replies.finish());
//     std::string json = w.finish();
class ObjectWriter {
  public:
    ObjectWriter() = default;
    // Writes the object onto the end of `out`, which must outlive the writer, as one value of a
    // larger text; close() ends it.
    explicit ObjectWriter(std::string& out);

    ObjectWriter& text(std::string_view key, std::string_view value);
    ObjectWriter& integer(std::string_view key, std::int64_t value);
    ObjectWriter& unsigned_integer(std::string_view key, std::uint64_t value);
    ObjectWriter& boolean(std::string_view key, bool value);
    ObjectWriter& null(std::string_view key);
    // `json` must be one complete JSON value; it is copied as it is.
    ObjectWriter& raw(std::string_view key, std::string_view json);
    // A member whose value `write(text)` appends straight to the text: one complete JSON value.
    template <class Write>
    ObjectWriter& member(std::string_view key, const Write& write) {
        this->key(key);
        write(out());
        return *this;
    }

    template <class T>
    ObjectWriter& text(std::string_view key, const std::optional<T>& value,
                       Absent absent = Absent::Omitted) {
        return value.has_value() ? text(key, value.value()) : unset(key, absent);
    }
    template <class T>
    ObjectWriter& integer(std::string_view key, const std::optional<T>& value,
                          Absent absent = Absent::Omitted) {
        return value.has_value() ? integer(key, value.value()) : unset(key, absent);
    }
    template <class T>
    ObjectWriter& unsigned_integer(std::string_view key, const std::optional<T>& value,
                                   Absent absent = Absent::Omitted) {
        return value.has_value() ? unsigned_integer(key, value.value()) : unset(key, absent);
    }
    template <class T>
    ObjectWriter& boolean(std::string_view key, const std::optional<T>& value,
                          Absent absent = Absent::Omitted) {
        return value.has_value() ? boolean(key, value.value()) : unset(key, absent);
    }
    template <class T>
    ObjectWriter& raw(std::string_view key, const std::optional<T>& json,
                      Absent absent = Absent::Omitted) {
        return json.has_value() ? raw(key, json.value()) : unset(key, absent);
    }
    template <class Write>
    ObjectWriter& member(std::string_view key, const std::optional<Write>& write,
                         Absent absent = Absent::Omitted) {
        return write.has_value() ? member(key, write.value()) : unset(key, absent);
    }

    // The object's text; the writer is empty afterwards. Only for a writer with its own text.
    std::string finish();
    // Ends the object written onto a caller's text.
    void close();

  private:
    void key(std::string_view key);
    ObjectWriter& unset(std::string_view key, Absent absent) {
        return absent == Absent::Null ? null(key) : *this;
    }
    std::string& out() { return m_out != nullptr ? *m_out : m_text; }

    std::string m_text = "{";
    // The caller's text, when the object is written onto it.
    std::string* m_out = nullptr;
    bool m_first = true;
};

}  // namespace tarvic::json

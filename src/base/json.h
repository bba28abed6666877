// Strict JSON reading into a Value tree, and JSON writing helpers on nlohmann-json.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "base/value.h"

namespace tarvic::json {

struct ParseError {
    // The message without position, e.g. "trailing characters", "EOF while parsing a value".
    std::string message;
    Mark mark;
    // message + " at line {} column {}".
    std::string text() const;
};

// Reads exactly one JSON value (surrounding white space allowed). Non-negative integers read as
// UInt, negative ones as Int, numbers with a fraction or exponent as Float; strings as String with
// DoubleQuoted style. Object keys stay in source order with duplicates kept (record readers refuse
// them). Nesting deeper than 127 fails with "recursion limit exceeded".
Result<Value, ParseError> parse(std::string_view text);

// Converts a Value into nlohmann's generic value (objects with byte-sorted keys). Map keys that
// are not text are written as their scalar text.
nlohmann::json to_json(const Value& value);

// Compact text of a generic value; invalid UTF-8 is replaced, never thrown.
std::string dump(const nlohmann::json& value);
// Pretty text with a two-space indent.
std::string dump_pretty(const nlohmann::json& value);

// A JSON string literal with the quotes, escaping only '"', '\\' and control characters.
std::string quote(std::string_view text);

}  // namespace tarvic::json

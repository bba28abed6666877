// Field arguments: one "key=value" text typed on the command line or sent by an agent, parsed into
// the field name and a typed value.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/error.h"
#include "core/types/field_value.h"

namespace tarvic::commands::fields {

struct FieldUpdate {
    // Trimmed, never empty.
    std::string name;
    // Trimmed, otherwise as typed.
    std::string value_text;
    // A boolean, a number or a text; never a list.
    FieldValue value;
};

// Splits at the first "=" and trims both sides. "true"/"false" in any case give a boolean, a
// decimal number (sign, digits, fraction, exponent, or inf, infinity, nan in any case) a number,
// anything else the text. Fails with CliError::InvalidField: "Expected key=value format, got '{}'.
// Use key=value." or "Field name cannot be empty.".
Result<FieldUpdate, CliError> parse_field_arg(std::string_view text);

}  // namespace tarvic::commands::fields

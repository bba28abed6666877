// Field value validation: one sentence per value that does not fit its field's kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "core/types/field.h"

namespace tarvic {

// None when `value` fits `type`, else one message naming `field_name`. Never fails.
std::optional<std::string> validate_field_value(std::string_view field_name, const Value& value,
                                                const FieldType& type);

// "Required field '{}' is missing".
std::string missing_required_field_message(std::string_view field_name);

}  // namespace tarvic

// FieldOption: one allowed value of a text field, with its label, description and display.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/record.h"
#include "base/value.h"
#include "core/types/display.h"

namespace tarvic {

struct FieldOption {
    std::string value;
    std::optional<std::string> label;
    std::optional<std::string> description;
    std::optional<DisplayProperties> display;
    friend bool operator==(const FieldOption&, const FieldOption&) = default;
};

// A mapping with a text `value` (required) and optional `label`, `description` and `display`;
// null leaves an optional key unset; a bare text is refused.
rec::R<FieldOption> read_field_option(const Value& value);

// `value` always; `label`, `description` and `display` only when set.
nlohmann::json field_option_to_json(const FieldOption& option);

}  // namespace tarvic

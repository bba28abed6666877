// Reading and JSON writing of field options.
#include "core/types/field_option.h"

#include <nlohmann/json.hpp>

namespace tarvic {

// Reads one option from a mapping and writes it as a JSON object, leaving the nested display to
// read_display and display_to_json. A set but empty display survives the trip: `display: {}` is
// written as {}, while `display: ~` is read as unset and left out.
rec::R<FieldOption> read_field_option(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct FieldOption"));
    FieldOption option;
    option.value = TRY(map.required("value", rec::read_string));
    option.label = TRY(map.optional("label", rec::read_string));
    option.description = TRY(map.optional("description", rec::read_string));
    option.display = TRY(map.optional("display", read_display));
    return option;
}

nlohmann::json field_option_to_json(const FieldOption& option) {
    nlohmann::json out = nlohmann::json::object();
    out["value"] = option.value;
    if (option.label) out["label"] = *option.label;
    if (option.description) out["description"] = *option.description;
    if (option.display) out["display"] = display_to_json(*option.display);
    return out;
}

}  // namespace tarvic

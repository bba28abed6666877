// Reading and writing the display record.
#include "core/types/display.h"

#include <nlohmann/json.hpp>

namespace tarvic {

// Turns a display mapping into three optional texts and writes them back as YAML or JSON. TRY ends
// the read at the first key that fails, so a caller gets either a full record or an error. Both
// writers start from an empty map and add what is set, so a display with nothing set comes out as
// an empty map, not as null.
rec::R<DisplayProperties> read_display(const Value& value) {
    rec::MapReader map = TRY(rec::MapReader::open(value, "struct DisplayProperties"));
    DisplayProperties display;
    display.color = TRY(map.optional("color", rec::read_string));
    display.icon = TRY(map.optional("icon", rec::read_string));
    display.emoji = TRY(map.optional("emoji", rec::read_string));
    return display;
}

Value display_to_yaml(const DisplayProperties& display) {
    Value out = Value::map();
    if (display.color) out.push(Value("color"), Value(*display.color));
    if (display.icon) out.push(Value("icon"), Value(*display.icon));
    if (display.emoji) out.push(Value("emoji"), Value(*display.emoji));
    return out;
}

nlohmann::json display_to_json(const DisplayProperties& display) {
    nlohmann::json out = nlohmann::json::object();
    if (display.color) out["color"] = *display.color;
    if (display.icon) out["icon"] = *display.icon;
    if (display.emoji) out["emoji"] = *display.emoji;
    return out;
}

}  // namespace tarvic

// DisplayProperties: the display record (colour, icon, emoji texts) most records carry.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/record.h"
#include "base/value.h"

namespace tarvic {

struct DisplayProperties {
    std::optional<std::string> color;
    std::optional<std::string> icon;
    std::optional<std::string> emoji;
    friend bool operator==(const DisplayProperties&, const DisplayProperties&) = default;
};

// Strict reader used by every holder but artifacts: a map whose `color`, `icon` and `emoji` are
// texts (absent or null leaves one unset; other keys skipped; a key twice or a non-text is an
// error).
rec::R<DisplayProperties> read_display(const Value& value);
// A holder's optional `display` key: null gives no display.
// (Holders call map.optional("display", read_display).)

// The set keys only, in the order color, icon, emoji.
Value display_to_yaml(const DisplayProperties& display);
// The set keys only (sorted by the JSON object).
nlohmann::json display_to_json(const DisplayProperties& display);

}  // namespace tarvic

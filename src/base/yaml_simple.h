// The quick reading of the YAML that front matter nearly always is: one block mapping of plain
// keys, each with a plain scalar on its line or a list of plain scalars below it. It builds what
// the libyaml reading builds (kinds, texts, styles and marks alike) and leaves every other text to
// libyaml.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/value.h"

namespace tarvic::yaml {

// The mapping, as parse(text, first_line) reads it; none for a text outside the simple form.
std::optional<Value> parse_simple_mapping(std::string_view text, std::uint32_t first_line);

// The core schema's reading of an untagged plain scalar (defined beside the libyaml reader).
Value resolve_plain(std::string_view text);

}  // namespace tarvic::yaml

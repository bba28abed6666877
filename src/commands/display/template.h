// Presentation of templates (artifact types): one template with its schema's fields, and the
// template list with field counts.
#pragma once

#include <string>
#include <vector>

#include "commands/output.h"
#include "core/types/project/template.h"

namespace tarvic::commands::display::template_ {

// Raw: the stored text. JSON: "body" (trimmed), "display", "name", "schema". For people: the
// name, display settings, the schema's field names (sorted) and the body.
std::string render_get(const Template& item, OutputFormat format);

// Raw and JSON in the order given; for people sorted by name, "  {glyph} {name} ({n} fields)".
std::string render_list(const std::vector<const Template*>& templates, OutputFormat format);

}  // namespace tarvic::commands::display::template_

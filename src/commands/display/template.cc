// One template and the template list in every output form.
#include "commands/display/template.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "commands/display/common.h"
#include "commands/style.h"

namespace tarvic::commands::display::template_ {
namespace {

// Turns templates into raw text, JSON or readable text, singly or as a list. The JSON form of both
// goes through template_json, while the readable record is joined from sections and the readable
// list from single lines. A template without a schema gives a JSON null, no schema section and a
// field count of 0.
nlohmann::json template_json(const Template& item) {
    return {{"body", unicode::trim(item.body)},
            {"display", display_json(item.display)},
            {"name", item.name},
            {"schema", item.schema ? template_schema_to_json(*item.schema) : nullptr}};
}

std::string schema_lines(const Template& item) {
    // The empty text lets render_get append the section unconditionally; a schema without fields
    // still prints its "0 field(s)" line.
    if (!item.schema) return {};
    std::string text = labelled("Schema", std::to_string(item.schema->fields.size()) + " field(s)");
    // The schema's map keeps its field names in ascending byte order.
    for (const auto& [name, _] : item.schema->fields) {
        text += "    " + style::dimmed("\u00b7") + " " + name + "\n";
    }
    return text;
}

std::string list_line(const Template& item) {
    const std::size_t count = item.schema ? item.schema->fields.size() : 0;
    const std::string glyph = icon_glyph(item.display);
    // The blank belongs to the glyph, so a template without one leaves no gap before its name.
    const std::string head = glyph.empty() ? "" : glyph + " ";
    return "  " + head + style::bold(item.name) + " (" + std::to_string(count) + " field" +
           (count == 1 ? "" : "s") + ")\n";
}

}  // namespace

std::string render_get(const Template& item, OutputFormat format) {
    if (format == OutputFormat::Raw) return item.content;
    if (format == OutputFormat::Json) return json_text(template_json(item));
    return record_heading(item.name) + display_lines(item.display, true) + schema_lines(item) +
           body_section(item.body);
}

std::string render_list(const std::vector<const Template*>& templates, OutputFormat format) {
    // People read the templates by name; the machine forms keep the order given.
    std::vector<const Template*> sorted = templates;
    // Sorts pointers only, by bytes, so "Zeta" comes before "alpha"; equal names keep the given
    // order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Template* a, const Template* b) { return a->name < b->name; });
    // The index counts through templates in the first two callbacks but through sorted in the
    // last. All three hold references to locals and parameters, so they must not outlive this
    // call.
    return record_list(
        templates.size(), format, "No templates found.\n",
        [&](std::size_t i) { return templates[i]->name; },
        [&](std::size_t i) { return template_json(*templates[i]); },
        [&](std::size_t i) { return list_line(*sorted[i]); });
}

}  // namespace tarvic::commands::display::template_

// Reading and JSON writing of field definitions and their kinds.
#include "core/types/field.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/types/overloaded.h"
#include "core/types/reading.h"

namespace tarvic {

namespace {

// Reads a field definition from one mapping and writes it as one JSON object. The kind's settings
// sit beside the definition's own keys, so read_field_definition hands its open map to
// read_field_type, and field_definition_to_json hands its object to write_kind. The order of TAGS
// ties the two directions together: a position here is both the case number in read_field_type and
// the index of the alternative in FieldType::variant. "relationship" is at position 4, so it is
// case 4 and the fifth alternative; the three lists must change together.
constexpr std::array<std::string_view, 6> TAGS = {"text",    "number",       "date",
                                                  "boolean", "relationship", "user"};

// Indexed by the enumerator's numeric value: Pinned is 0, so it is written as "pinned". A new
// FieldHint needs its name at the matching position, or hint_name would index past the end.
constexpr std::array<std::string_view, 1> HINT_NAMES = {"pinned"};

std::string_view hint_name(FieldHint hint) { return HINT_NAMES[static_cast<std::size_t>(hint)]; }

// Asks the map for the keys of the chosen kind alone, so `min` beside `type: date` is dropped
// without its value being looked at.
rec::R<FieldType> read_field_type(const rec::MapReader& map) {
    switch (TRY(map.tag_index("type", TAGS))) {
        case 0: {
            FieldType::Text text;
            // An absent `options` gives an empty list, but a null one is refused, unlike the keys
            // read with optional.
            text.options = TRY(reading::list_or_empty(map, "options", read_field_option));
            text.multiple = TRY(map.with_default("multiple", rec::read_bool, false));
            return FieldType{std::move(text)};
        }
        case 1:
            return FieldType{FieldType::Number{TRY(map.optional("min", rec::read_f64)),
                                               TRY(map.optional("max", rec::read_f64))}};
        case 2:
            return FieldType{FieldType::Date{}};
        case 3:
            return FieldType{FieldType::Boolean{}};
        case 4: {
            FieldType::Relationship rel;
            // `template` is a C++ keyword, hence the trailing underscore on the member; the key in
            // the mapping has none.
            rel.template_ = TRY(map.required("template", rec::read_string));
            rel.multiple = TRY(map.with_default("multiple", rec::read_bool, false));
            // Kept optional rather than defaulted to an empty map, so that write_kind can tell an
            // absent key, which it leaves out, from a map without entries, which it writes as {}.
            rel.field_filters = TRY(map.optional("field_filters", [](const Value& v) {
                return rec::read_string_map(v, read_field_filter);
            }));
            return FieldType{std::move(rel)};
        }
        // Position 5, `user`. An unknown tag does not get here, because tag_index has already
        // failed with the list of accepted names.
        default:
            return FieldType{
                FieldType::User{TRY(map.with_default("multiple", rec::read_bool, false))}};
    }
}

}  // namespace

std::string_view FieldType::tag() const { return TAGS[variant.index()]; }

// The visitor prefers an exact lambda over the generic one, which catches the kinds without the
// setting. A new kind with its own `multiple` needs its own lambda here, or it would compile and
// report false.
bool FieldType::multiple() const {
    return std::visit(Overloaded{
                          [](const Text& t) { return t.multiple; },
                          [](const Relationship& r) { return r.multiple; },
                          [](const User& u) { return u.multiple; },
                          [](const auto&) { return false; },
                      },
                      variant);
}

// Settles the kind first, so a missing `type` is reported before a bad value under the keys read
// after it. Absent `required` means false while null is an error; for the optional keys, absent
// and null both mean unset.
rec::R<FieldDefinition> read_field_definition(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct FieldDefinition"));
    FieldDefinition def;
    def.field_type = TRY(read_field_type(map));
    def.required = TRY(map.with_default("required", rec::read_bool, false));
    // Read without regard to the kind: `defaultValue: 'true'` under `type: boolean` stays a text.
    def.default_value = TRY(map.optional("defaultValue", read_field_value));
    def.description = TRY(map.optional("description", rec::read_string));
    def.label = TRY(map.optional("label", rec::read_string));
    def.labels = TRY(map.optional(
        "labels", [](const Value& v) { return rec::read_string_map(v, rec::read_string); }));
    def.hints = TRY(map.optional("hints", [](const Value& v) {
        return rec::read_seq(v, rec::enum_reader<FieldHint>(HINT_NAMES));
    }));
    return def;
}

namespace {

// Adds the kind's keys straight into the caller's object instead of nesting them, which is the
// layout read_field_type expects. Kinds without settings fall to the empty generic lambda and add
// nothing.
void write_kind(const FieldType& type, nlohmann::json& out) {
    std::visit(Overloaded{
                   [&](const FieldType::Text& t) {
                       // Made an array up front, since a default json value is null and an empty
                       // list has to come out as [], which the reader accepts where it refuses
                       // null.
                       nlohmann::json options = nlohmann::json::array();
                       for (const FieldOption& o : t.options)
                           options.push_back(field_option_to_json(o));
                       out["options"] = std::move(options);
                       out["multiple"] = t.multiple;
                   },
                   [&](const FieldType::Number& n) {
                       if (n.min) out["min"] = *n.min;
                       if (n.max) out["max"] = *n.max;
                   },
                   [&](const FieldType::Relationship& r) {
                       out["template"] = r.template_;
                       out["multiple"] = r.multiple;
                       if (r.field_filters) {
                           nlohmann::json filters = nlohmann::json::object();
                           for (const auto& [name, filter] : *r.field_filters) {
                               filters[name] = field_filter_to_json(filter);
                           }
                           out["field_filters"] = std::move(filters);
                       }
                   },
                   [&](const FieldType::User& u) { out["multiple"] = u.multiple; },
                   [](const auto&) {},
               },
               type.variant);
}

}  // namespace

// The order of the steps does not show in the output, because nlohmann::json sorts object keys: a
// number field with `min: 1` comes out as min, required, type.
nlohmann::json field_definition_to_json(const FieldDefinition& definition) {
    nlohmann::json out = nlohmann::json::object();
    out["type"] = definition.field_type.tag();
    write_kind(definition.field_type, out);
    out["required"] = definition.required;
    if (definition.default_value)
        out["defaultValue"] = field_value_to_json(*definition.default_value);
    if (definition.description) out["description"] = *definition.description;
    if (definition.label) out["label"] = *definition.label;
    if (definition.labels) {
        nlohmann::json labels = nlohmann::json::object();
        for (const auto& [key, text] : *definition.labels) labels[key] = text;
        out["labels"] = std::move(labels);
    }
    // Tests whether the list is set, not whether it has entries, so an empty list is written as []
    // and reads back as set.
    if (definition.hints) {
        nlohmann::json hints = nlohmann::json::array();
        for (FieldHint hint : *definition.hints) hints.push_back(hint_name(hint));
        out["hints"] = std::move(hints);
    }
    return out;
}

}  // namespace tarvic

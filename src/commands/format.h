// How custom fields are named and shown to people, and how a length of time is shown. (A field
// value's JSON form is field_value_to_json of the field-value record.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/types/field_value.h"

namespace tarvic {
class ProjectProvider;
struct FieldDefinition;
struct FieldOption;
struct TemplateSchema;
struct User;
}  // namespace tarvic

namespace tarvic::commands::format {

// The schema's label of the field (even an empty one), else the name.
std::string field_label(std::string_view name, const TemplateSchema* schema);

// Text as is; a number without fraction as an integer (3.0 is "3", -0.0 is "0"), else its shortest
// plain decimal text, or "NaN", "inf", "-inf"; "true"/"false"; a list's items joined by ", ".
std::string format_field_value(const FieldValue& value);

// The value as its field's kind shows it: options by their label and icon, relationships with
// "(none)" for an empty value, users (with a store) by their initials and name; everything else
// plain.
std::string format_field_rich(const FieldValue& value, const FieldDefinition* definition,
                              const ProjectProvider* store);

// The option's label (else its value), after its icon glyph and a blank when it has an icon.
std::string format_option(const FieldOption& option);

// "[{initials}] {name}"; with a valid "#rrggbb" colour the bracketed initials are drawn in that
// 24-bit colour, whatever the output goes to.
std::string format_user(const User& user);

// "{}s" below a minute, "{}m {}s" below an hour, else "{}h {}m".
std::string format_duration(std::uint64_t seconds);

}  // namespace tarvic::commands::format

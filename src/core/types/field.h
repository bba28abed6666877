// Field definitions: the custom fields a template declares, with their kinds and settings.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ordered_map.h"
#include "base/record.h"
#include "base/value.h"
#include "core/types/field_filter.h"
#include "core/types/field_option.h"
#include "core/types/field_value.h"

namespace tarvic {

// The settings of each kind of field; FieldType names them as FieldType::Text and so on.
namespace field_type {

struct Text {
    // Allowed values of a single text field; empty allows any text.
    std::vector<FieldOption> options;
    bool multiple = false;
    friend bool operator==(const Text&, const Text&) = default;
};
struct Number {
    // Inclusive bounds.
    std::optional<double> min;
    std::optional<double> max;
    friend bool operator==(const Number&, const Number&) = default;
};
struct Date {
    friend bool operator==(const Date&, const Date&) = default;
};
struct Boolean {
    friend bool operator==(const Boolean&, const Boolean&) = default;
};
struct Relationship {
    // The template whose artifacts the field refers to.
    std::string template_;
    bool multiple = false;
    // Keyed by field names of the target template.
    std::optional<OrderedMap<std::string, FieldFilter>> field_filters;
    friend bool operator==(const Relationship&, const Relationship&) = default;
};
struct User {
    bool multiple = false;
    friend bool operator==(const User&, const User&) = default;
};

}  // namespace field_type

// The kind of a field with the kind's settings, tagged by `type` beside the definition's own keys.
struct FieldType {
    using Text = field_type::Text;
    using Number = field_type::Number;
    using Date = field_type::Date;
    using Boolean = field_type::Boolean;
    using Relationship = field_type::Relationship;
    using User = field_type::User;

    std::variant<Text, Number, Date, Boolean, Relationship, User> variant;

    // "text", "number", "date", "boolean", "relationship" or "user".
    std::string_view tag() const;
    // Whether the field takes a list of values; always false for number, date and boolean.
    bool multiple() const;
    friend bool operator==(const FieldType&, const FieldType&) = default;
};

enum class FieldHint { Pinned };

struct FieldDefinition {
    FieldType field_type;
    bool required = false;
    // Written into a new artifact before the caller's own values.
    std::optional<FieldValue> default_value;
    std::optional<std::string> description;
    std::optional<std::string> label;
    // Carried and written back unchanged; nothing here interprets them.
    std::optional<OrderedMap<std::string, std::string>> labels;
    std::optional<std::vector<FieldHint>> hints;
    friend bool operator==(const FieldDefinition&, const FieldDefinition&) = default;
};

// One definition from its mapping. Keys of other kinds are dropped; unknown keys are skipped.
rec::R<FieldDefinition> read_field_definition(const Value& value);

// A JSON object with byte-sorted keys: `type`, `required` and the kind's always-written keys, the
// optional ones only when set.
nlohmann::json field_definition_to_json(const FieldDefinition& definition);

}  // namespace tarvic

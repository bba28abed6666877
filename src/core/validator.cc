// Checks of front-matter values against field kinds, with the messages people read.
#include "core/validator.h"

#include <fmt/format.h>

#include "base/float_format.h"
#include "core/types/overloaded.h"

namespace tarvic {

namespace {

using Message = std::optional<std::string>;

// Checks one value against its field's kind and returns either nothing or the first complaint as a
// sentence. validate_field_value dispatches on the kind to a helper or a small lambda. For fields
// that allow multiple values, only the sequence itself is checked: its elements, and a text
// field's options, are not looked at.
Message text_message(std::string_view name, const Value& value, const FieldType::Text& text) {
    if (text.multiple) {
        if (value.is_seq()) return {};
        return fmt::format("Field '{}' must be an array (multiple values allowed)", name);
    }
    if (!value.is_string()) return fmt::format("Field '{}' must be a string", name);
    // Without declared options, any string passes, including an empty one.
    if (text.options.empty()) return {};
    std::string allowed;
    // One pass both looks for a match and builds the list for the message. With options open and
    // closed, "Open" matches neither, since the comparison is exact, and the message ends in
    // "open, closed".
    for (const FieldOption& option : text.options) {
        if (option.value == value.as_string()) return {};
        if (!allowed.empty()) allowed += ", ";
        allowed += option.value;
    }
    return fmt::format("Field '{}' must be one of: {}", name, allowed);
}

Message number_message(std::string_view name, const Value& value, const FieldType::Number& number) {
    // The kind is checked first, so as_double is only called on a number.
    if (!value.is_number()) return fmt::format("Field '{}' must be a number", name);
    // NaN is neither below nor above a bound, so it passes both checks.
    double x = value.as_double();
    // Bounds are inclusive, and the minimum is tested first: with min 10 and max 1, the value 5 is
    // reported only as below 10.
    if (number.min && x < *number.min) {
        return fmt::format("Field '{}' must be at least {}", name,
                           format_plain_decimal(*number.min));
    }
    if (number.max && x > *number.max) {
        return fmt::format("Field '{}' must be at most {}", name,
                           format_plain_decimal(*number.max));
    }
    return {};
}

// The target template only appears in the message; whether the ID names an artifact of that
// template is not checked.
Message relationship_message(std::string_view name, const Value& value,
                             const FieldType::Relationship& rel) {
    if (rel.multiple) {
        if (value.is_seq()) return {};
        return fmt::format("Field '{}' must be an array of artifact IDs (target template: {})",
                           name, rel.template_);
    }
    if (value.is_string()) return {};
    return fmt::format("Field '{}' must be an artifact ID string (target template: {})", name,
                       rel.template_);
}

Message user_message(std::string_view name, const Value& value, const FieldType::User& user) {
    if (user.multiple) {
        if (value.is_seq()) return {};
        return fmt::format("Field '{}' must be an array of user IDs", name);
    }
    if (value.is_string()) return {};
    return fmt::format("Field '{}' must be a user ID string", name);
}

}  // namespace

std::optional<std::string> validate_field_value(std::string_view field_name, const Value& value,
                                                const FieldType& type) {
    // The visitor's branches must share one return type, so the lambdas that return both {} and a
    // string state Message explicitly.
    return std::visit(
        Overloaded{
            [&](const FieldType::Text& t) { return text_message(field_name, value, t); },
            [&](const FieldType::Number& n) { return number_message(field_name, value, n); },
            [&](const FieldType::Date&) -> Message {
                // The text is not parsed as a date, so "not a date" passes.
                if (value.is_string()) return {};
                return fmt::format("Field '{}' must be a date string", field_name);
            },
            [&](const FieldType::Boolean&) -> Message {
                if (value.is_bool()) return {};
                return fmt::format("Field '{}' must be a boolean", field_name);
            },
            [&](const FieldType::Relationship& r) {
                return relationship_message(field_name, value, r);
            },
            [&](const FieldType::User& u) { return user_message(field_name, value, u); },
        },
        type.variant);
}

std::string missing_required_field_message(std::string_view field_name) {
    return fmt::format("Required field '{}' is missing", field_name);
}

}  // namespace tarvic

// Reading a FieldValue from the value tree and writing it to YAML and JSON values.
#include "core/types/field_value.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace tarvic {

namespace {

// The shape a value takes, or nullopt when none accepts it.
std::optional<FieldValue> field_value_of(const Value& value) {
    // The kind of the parsed value decides, not its spelling: a quoted 'true' arrives here as a
    // string and stays text.
    if (value.is_string()) return std::optional<FieldValue>(std::in_place, value.as_string());
    // Integers widen to double, so 3 and 3.0 give equal values, and integers beyond 2^53 may lose
    // their last digits.
    if (value.is_number()) return std::optional<FieldValue>(std::in_place, value.as_double());
    if (value.is_bool()) return std::optional<FieldValue>(std::in_place, value.as_bool());
    if (!value.is_seq()) return std::nullopt;
    FieldValue::List list;
    list.reserve(value.as_seq().size());
    for (const Value& item : value.as_seq()) {
        // One item that is not a string refuses the whole list, so [a, 1] gives nullopt instead of
        // turning 1 into "1". An empty sequence skips the loop and gives an empty list.
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.as_string());
    }
    return FieldValue(std::move(list));
}

}  // namespace

rec::R<FieldValue> read_field_value(const Value& value) {
    std::optional<FieldValue> out = field_value_of(value);
    // The mark is that of the whole value, even when a single list item caused the refusal.
    if (!out) return err(rec::untagged_mismatch("FieldValue", value.mark));
    return std::move(*out);
}

Value field_value_to_yaml(const FieldValue& value) {
    switch (value.kind()) {
        case FieldValue::Kind::Text:
            return Value(value.as_text());
        case FieldValue::Kind::Number:
            return Value(value.as_number());
        case FieldValue::Kind::Boolean:
            return Value(value.as_boolean());
        case FieldValue::Kind::List:
            break;
    }
    // Just the List kind gets here, by its break; as_list would throw std::bad_variant_access for
    // another kind.
    Value::Seq items;
    items.reserve(value.as_list().size());
    for (const std::string& text : value.as_list()) items.emplace_back(text);
    return Value(std::move(items));
}

nlohmann::json field_value_to_json(const FieldValue& value) {
    switch (value.kind()) {
        case FieldValue::Kind::Text:
            return value.as_text();
        case FieldValue::Kind::Number:
            // JSON has no infinity or NaN. The null written instead does not read back, since
            // read_field_value refuses null.
            if (!std::isfinite(value.as_number())) return nullptr;
            return value.as_number();
        case FieldValue::Kind::Boolean:
            return value.as_boolean();
        case FieldValue::Kind::List:
            return value.as_list();
    }
    return nullptr;
}

}  // namespace tarvic

// FieldValue: the value of a custom field, told apart by its form (text, number, boolean, list).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/record.h"
#include "base/value.h"

namespace tarvic {

// An untagged union: a text, a number (held as a double), a boolean or a list of texts.
class FieldValue {
  public:
    enum class Kind : std::uint8_t { Text, Number, Boolean, List };
    using List = std::vector<std::string>;

    FieldValue() : m_data(std::string()) {}
    FieldValue(std::string text) : m_data(std::move(text)) {}
    FieldValue(const char* text) : m_data(std::string(text)) {}
    FieldValue(double number) : m_data(number) {}
    FieldValue(int number) : m_data(static_cast<double>(number)) {}
    FieldValue(bool boolean) : m_data(boolean) {}
    FieldValue(List list) : m_data(std::move(list)) {}

    Kind kind() const { return static_cast<Kind>(m_data.index()); }
    bool is_text() const { return kind() == Kind::Text; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_boolean() const { return kind() == Kind::Boolean; }
    bool is_list() const { return kind() == Kind::List; }

    const std::string& as_text() const { return std::get<std::string>(m_data); }
    double as_number() const { return std::get<double>(m_data); }
    bool as_boolean() const { return std::get<bool>(m_data); }
    const List& as_list() const { return std::get<List>(m_data); }

    friend bool operator==(const FieldValue&, const FieldValue&) = default;

  private:
    std::variant<std::string, double, bool, List> m_data;
};

// Tries text, number (any integer or float, as a double), boolean, then a sequence of texts; any
// other value fails with "data did not match any variant of untagged enum FieldValue".
rec::R<FieldValue> read_field_value(const Value& value);

// Number as a float (3 is written "3.0" by the YAML writer).
Value field_value_to_yaml(const FieldValue& value);
// Number as a JSON float (5.0); a number that is not finite as null.
nlohmann::json field_value_to_json(const FieldValue& value);

}  // namespace tarvic

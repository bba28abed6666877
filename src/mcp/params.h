// Parameter records of the MCP tools: each record is declared once, as a table of its fields, and
// both its input schema and the reading of a call's arguments come from that declaration.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tarvic {
class Value;
}

namespace tarvic::mcp {

enum class FieldType : std::uint8_t { Text, Flag, U32, TextMap };

struct FieldSpec {
    std::string_view name;
    FieldType type;
    bool required;
    std::string_view description;
};

struct RecordSpec {
    std::string_view title;  // "ArtifactGetParams"
    std::string_view description;
    std::span<const FieldSpec> fields;
};

// A map field's entries in the order the arguments gave them.
using TextMap = std::vector<std::pair<std::string, std::string>>;

// The values read for one record: each declared field given a value, or absent (null counts as
// absent).
class Params {
  public:
    using Slot = std::variant<std::monostate, std::string, bool, std::uint32_t, TextMap>;

    Params(const RecordSpec* record, std::vector<Slot> slots)
        : m_record(record), m_slots(std::move(slots)) {}

    std::optional<std::string> text(std::string_view name) const;
    // Absent reads as false.
    bool flag(std::string_view name) const;
    std::optional<std::uint32_t> u32(std::string_view name) const;
    std::optional<TextMap> map(std::string_view name) const;

  private:
    const Slot& slot(std::string_view name) const;
    const RecordSpec* m_record;
    std::vector<Slot> m_slots;
};

// Reads the record from a call's arguments (nullptr: no arguments, read as an empty object).
// Fields are read in declaration order, so the first failure names the first faulty field:
// "missing field `x`", "duplicate field `x`", "invalid type: integer `5`, expected a string",
// "invalid value: integer `-1`, expected u32". Keys the record does not declare are ignored.
Result<Params, std::string> read_params(const RecordSpec& record, const Value* arguments);

// The record's input schema as compact JSON text: "$schema", "title", "description", "type",
// then "properties" and "required" when there are any.
std::string input_schema(const RecordSpec& record);

}  // namespace tarvic::mcp

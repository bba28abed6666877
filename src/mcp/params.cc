// Reading parameter records and writing their input schemas.
#include "mcp/params.h"

#include "base/json.h"
#include "base/json_text.h"
#include "base/record.h"
#include "base/value.h"

namespace tarvic::mcp {
namespace {

// Turns the arguments of a call into typed values, and describes the same fields as a JSON Schema.
// One record specification drives both, so a new field type needs a branch in the reading switch
// and in the schema switch. Reading fills one slot for each field, at the field's index; the
// accessors find a slot by field name and give its value if the type matches.
constexpr std::string_view SCHEMA_URI = "https://json-schema.org/draft/2020-12/schema";

rec::R<TextMap> read_text_map(const Value& value) {
    if (!value.is_map()) return err(rec::invalid_type(value, "a map"));
    TextMap out;
    out.reserve(value.as_map().size());
    for (const MapEntry& entry : value.as_map()) {
        std::string key = TRY(rec::read_string(entry.key));
        // A repeated key is refused instead of letting one value win. The scan over the earlier
        // keys makes the cost grow with the square of the map's size.
        for (const auto& [seen, unused] : out) {
            if (seen == key) return err(rec::duplicate_entry(key, entry.key.mark));
        }
        out.emplace_back(std::move(key), TRY(rec::read_string(entry.value)));
    }
    return out;
}

// Reads the value into `slot` as the field's type.
rec::R<void> read_slot(const FieldSpec& field, const Value& value, Params::Slot& slot) {
    // A value is read in full before it is stored, so a failed read returns early and leaves the
    // slot as it was.
    switch (field.type) {
        case FieldType::Text:
            slot.emplace<std::string>(TRY(rec::read_string(value)));
            break;
        case FieldType::Flag:
            slot.emplace<bool>(TRY(rec::read_bool(value)));
            break;
        case FieldType::U32:
            slot.emplace<std::uint32_t>(TRY(rec::read_u32(value)));
            break;
        case FieldType::TextMap:
            slot.emplace<TextMap>(TRY(read_text_map(value)));
            break;
    }
    return Ok{};
}

rec::R<Params> read_record(const RecordSpec& record, const Value& arguments) {
    const rec::MapReader reader =
        TRY(rec::MapReader::open(arguments, "struct " + std::string(record.title)));
    // The slots run parallel to the record's fields, which the lookup by name relies on. A slot
    // that is not filled keeps its default value and reads as absent.
    std::vector<Params::Slot> slots(record.fields.size());
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const FieldSpec& field = record.fields[i];
        const Value* value = TRY(reader.get(field.name));
        // A required field takes null as a value of the wrong type; an optional one as absent.
        if (!value) {
            if (field.required) return err(rec::missing_field(field.name, reader.mark()));
        } else if (!value->is_null() || field.required) {
            TRY(read_slot(field, *value, slots[i]));
        }
    }
    // The result keeps a pointer to the record, so the record must outlive it.
    return Params(&record, std::move(slots));
}

// Appends one object to `out`. An optional U32 field gives
// {"type":["integer","null"],"format":"uint32","minimum":0} with the description added at the end.
void append_field_schema(std::string& out, const FieldSpec& field) {
    json::ObjectWriter schema(out);
    // An optional field also takes null.
    const auto type = [&](std::string_view name) {
        if (field.required) {
            schema.text("type", name);
        } else {
            schema.member("type", [&](std::string& text) {
                // The callback writes the member's value as raw text, so it must itself produce
                // complete JSON.
                text += '[';
                json::append_quoted(text, name);
                text += ",\"null\"]";
            });
        }
    };
    switch (field.type) {
        case FieldType::Text:
            type("string");
            break;
        case FieldType::Flag:
            type("boolean");
            break;
        case FieldType::U32:
            type("integer");
            schema.text("format", "uint32").integer("minimum", 0);
            break;
        case FieldType::TextMap:
            type("object");
            schema.member("additionalProperties", [](std::string& text) {
                json::ObjectWriter values(text);
                values.text("type", "string");
                // The inner object has to be closed before the outer writer goes on, as both
                // append to the same string.
                values.close();
            });
            break;
    }
    schema.text("description", field.description);
    schema.close();
}

}  // namespace

// A name the record does not have gives the same empty slot as an absent field, so a misspelled
// name raises no error. The empty slot is static because a reference to it is returned.
const Params::Slot& Params::slot(std::string_view name) const {
    for (std::size_t i = 0; i < m_record->fields.size(); ++i) {
        if (m_record->fields[i].name == name) return m_slots[i];
    }
    static const Slot absent;
    return absent;
}

// Gives none when the field is absent, unknown or of another type; the caller cannot tell these
// apart.
std::optional<std::string> Params::text(std::string_view name) const {
    if (const auto* value = std::get_if<std::string>(&slot(name))) return *value;
    return std::nullopt;
}

// An absent flag reads as false, the same as one passed as false.
bool Params::flag(std::string_view name) const {
    const auto* value = std::get_if<bool>(&slot(name));
    return value && *value;
}

std::optional<std::uint32_t> Params::u32(std::string_view name) const {
    if (const auto* value = std::get_if<std::uint32_t>(&slot(name))) return *value;
    return std::nullopt;
}

std::optional<TextMap> Params::map(std::string_view name) const {
    if (const auto* value = std::get_if<TextMap>(&slot(name))) return *value;
    return std::nullopt;
}

Result<Params, std::string> read_params(const RecordSpec& record, const Value* arguments) {
    // Absent arguments are read as an empty map, so a record of optional fields succeeds and one
    // with a required field reports it as missing.
    static const Value empty = Value::map();
    auto params = read_record(record, arguments ? *arguments : empty);
    // Only the message is passed on; the rest of the error is dropped.
    if (!params.ok()) return err(std::move(params).error().message);
    return std::move(params).value();
}

std::string input_schema(const RecordSpec& record) {
    json::ObjectWriter schema;
    schema.text("$schema", SCHEMA_URI)
        .text("title", record.title)
        .text("description", record.description)
        .text("type", "object");
    // A record without fields gets no `properties` member at all.
    if (!record.fields.empty()) {
        schema.member("properties", [&](std::string& text) {
            json::ObjectWriter properties(text);
            for (const FieldSpec& field : record.fields) {
                properties.member(field.name,
                                  [&](std::string& out) { append_field_schema(out, field); });
            }
            properties.close();
        });
    }
    std::string required;
    for (const FieldSpec& field : record.fields) {
        if (!field.required) continue;
        // The opening bracket is written together with the first required name, so fields a and b
        // give ["a","b"], and text that is still empty after the loop means that `required` is
        // left out.
        required += required.empty() ? "[" : ",";
        json::append_quoted(required, field.name);
    }
    if (!required.empty()) schema.raw("required", required + "]");
    return schema.finish();
}

}  // namespace tarvic::mcp

// Value helpers that need the complete MapEntry type.
#include "base/value.h"

namespace tarvic {

// Each getter runs only after its kind has matched, so std::get cannot throw here; a value that is
// no number gives 0.0.
double Value::as_double() const {
    switch (kind()) {
        case Kind::Int:
            return static_cast<double>(as_int());
        case Kind::UInt:
            return static_cast<double>(as_uint());
        case Kind::Float:
            return as_float();
        default:
            return 0.0;
    }
}

const Value* Value::find(std::string_view key) const {
    // as_map() throws std::bad_variant_access when the value is not a map. Keys of other kinds are
    // passed over, so the integer key 1 does not match "1".
    for (const MapEntry& entry : as_map()) {
        if (entry.key.is_string() && entry.key.as_string() == key) return &entry.value;
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    // Appending may move the entries, so pointers from an earlier find() must not be used
    // afterwards.
    as_map().push_back(MapEntry{Value(key), std::move(value)});
}

void Value::push(Value key, Value value) {
    as_map().push_back(MapEntry{std::move(key), std::move(value)});
}

void Value::push(Value item) { as_seq().push_back(std::move(item)); }

// The variant compares the kind before the content, so Int 1 differs from UInt 1. Maps compare as
// vectors: the order of entries counts.
bool operator==(const Value& a, const Value& b) { return a.m_data == b.m_data; }

std::string_view kind_name(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return "boolean";
        case Value::Kind::Int:
            return "integer";
        case Value::Kind::UInt:
            return "unsigned integer";
        case Value::Kind::Float:
            return "float";
        case Value::Kind::String:
            return "string";
        case Value::Kind::Seq:
            return "sequence";
        case Value::Kind::Map:
            return "map";
    }
    // Reached only by a number outside the enum.
    return "unknown";
}

}  // namespace tarvic

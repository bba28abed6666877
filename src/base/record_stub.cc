// Temporary stand-in for the record-reader functions this branch calls, until the real record
// reader lands; remove when it does.
#include <string>

#include "base/record.h"

namespace tarvic::rec {

// Checks the kind of a value, words the error when it is wrong, and looks up keys in a map.
// read_string and MapReader::open test the kind first and on a mismatch go through invalid_type,
// which takes the name of the value from this function and the position from the value's mark. An
// opened MapReader holds only a pointer to the map, and get walks that map again on every call.
std::string unexpected(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return "unit value";
        case Value::Kind::Bool:
            return std::string("boolean `") + (value.as_bool() ? "true" : "false") + "`";
        case Value::Kind::Int:
            return "integer `" + std::to_string(value.as_int()) + "`";
        case Value::Kind::UInt:
            return "integer `" + std::to_string(value.as_uint()) + "`";
        case Value::Kind::Float:
            return "floating point `" + std::to_string(value.as_float()) + "`";
        case Value::Kind::String:
            return "string \"" + value.as_string() + "\"";
        case Value::Kind::Seq:
            return "sequence";
        case Value::Kind::Map:
            return "map";
    }
    return "value";
}

Error invalid_type(const Value& value, std::string_view expected) {
    return Error{"invalid type: " + unexpected(value) + ", expected " + std::string(expected),
                 value.mark};
}

Error duplicate_field(std::string_view field, Mark mark) {
    return Error{"duplicate field `" + std::string(field) + "`", mark};
}

Error untagged_mismatch(std::string_view enum_name, Mark mark) {
    return Error{"data did not match any variant of untagged enum " + std::string(enum_name), mark};
}

R<std::string> read_string(const Value& value) {
    if (!value.is_string()) return err(invalid_type(value, "a string"));
    return value.as_string();
}

R<MapReader> MapReader::open(const Value& value, std::string_view expected) {
    if (!value.is_map()) return err(invalid_type(value, expected));
    return MapReader(value);
}

R<const Value*> MapReader::get(std::string_view key) const {
    const Value* found = nullptr;
    // Goes on after a match, since only a later equal key reveals a duplicate. Keys that are not
    // strings are passed over, so an integer key 5 does not match "5".
    for (const MapEntry& entry : m_map->as_map()) {
        if (!entry.key.is_string() || entry.key.as_string() != key) continue;
        if (found) return err(duplicate_field(key, entry.key.mark));
        found = &entry.value;
    }
    // Still null when nothing matched, which counts as success: required turns it into an error,
    // optional into nullopt.
    return found;
}

}  // namespace tarvic::rec

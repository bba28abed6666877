// JSON writing: Value to nlohmann's generic value, exception-free dumping, and the ordered writer.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"

namespace tarvic::json {

namespace {

std::string key_text(const Value& key) {
    switch (key.kind()) {
        case Value::Kind::String:
            return key.as_string();
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return key.as_bool() ? "true" : "false";
        case Value::Kind::Int:
            return std::to_string(key.as_int());
        case Value::Kind::UInt:
            return std::to_string(key.as_uint());
        default:
            return dump(to_json(key));
    }
}

// With error_handler_t::replace nlohmann does not throw on invalid UTF-8; the catch only guards
// against the library changing its mind, since a writer has no way to report a failure.
std::string dump_with(const nlohmann::json& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return "null";
    }
}

}  // namespace

nlohmann::json to_json(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null:
            return nullptr;
        case Value::Kind::Bool:
            return value.as_bool();
        case Value::Kind::Int:
            return value.as_int();
        case Value::Kind::UInt:
            return value.as_uint();
        case Value::Kind::Float:
            return value.as_float();
        case Value::Kind::String:
            return value.as_string();
        case Value::Kind::Seq: {
            nlohmann::json out = nlohmann::json::array();
            for (const Value& item : value.as_seq()) out.push_back(to_json(item));
            return out;
        }
        case Value::Kind::Map: {
            nlohmann::json out = nlohmann::json::object();
            for (const MapEntry& entry : value.as_map()) {
                // emplace keeps the first entry of a key given twice
                out.emplace(key_text(entry.key), to_json(entry.value));
            }
            return out;
        }
    }
    return nullptr;
}

std::string dump(const nlohmann::json& value) { return dump_with(value, -1); }

std::string dump_pretty(const nlohmann::json& value) { return dump_with(value, 2); }

std::string quote(std::string_view text) { return dump(nlohmann::json(std::string(text))); }

void ObjectWriter::key(std::string_view key) {
    if (m_text.size() > 1) m_text += ',';
    m_text += quote(key);
    m_text += ':';
}

ObjectWriter& ObjectWriter::text(std::string_view key, std::string_view value) {
    this->key(key);
    m_text += quote(value);
    return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view key, std::int64_t value) {
    this->key(key);
    fmt::format_to(std::back_inserter(m_text), "{}", value);
    return *this;
}

ObjectWriter& ObjectWriter::unsigned_integer(std::string_view key, std::uint64_t value) {
    this->key(key);
    fmt::format_to(std::back_inserter(m_text), "{}", value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
    this->key(key);
    m_text += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json) {
    this->key(key);
    m_text += json;
    return *this;
}

std::string ObjectWriter::finish() {
    m_text += '}';
    std::string out = std::move(m_text);
    m_text = "{";
    return out;
}

}  // namespace tarvic::json

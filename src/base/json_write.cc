// JSON writing: Value to nlohmann's generic value, exception-free dumping, and the ordered writer.
#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "base/float_format.h"
#include "base/json.h"
#include "base/json_text.h"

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

void append_line(std::string& out, int indent, int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
}

// The layout is nlohmann's, but floats take the shortest form that serde's writers use ("1e16",
// "0.00001") where nlohmann would write "1e+16" and "1e-05".
void append_value(std::string& out, const nlohmann::json& value, int indent, int level) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>());
            return;
        case Type::number_float: {
            double number = value.get<double>();
            out += std::isfinite(number) ? format_float(number) : "null";
            return;
        }
        case Type::string:
            append_quoted(out, value.get_ref<const std::string&>());
            return;
        case Type::array:
        case Type::object:
            break;
        default:
            out += "null";
            return;  // null, and the binary and discarded kinds never built
    }
    bool is_object = value.is_object();
    if (value.empty()) {
        out += is_object ? "{}" : "[]";
        return;
    }
    out += is_object ? '{' : '[';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_line(out, indent, level + 1);
        if (is_object) {
            append_quoted(out, it.key());
            out += indent < 0 ? ":" : ": ";
        }
        append_value(out, it.value(), indent, level + 1);
    }
    append_line(out, indent, level);
    out += is_object ? '}' : ']';
}

// A writer has no way to report a failure; nothing below throws, and the catch only guards
// against the library changing its mind.
std::string dump_with(const nlohmann::json& value, int indent) {
    try {
        std::string out;
        append_value(out, value, indent, 0);
        return out;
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

std::string quote(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void ObjectWriter::key(std::string_view key) {
    if (m_text.size() > 1) m_text += ',';
    append_quoted(m_text, key);
    m_text += ':';
}

ObjectWriter& ObjectWriter::text(std::string_view key, std::string_view value) {
    this->key(key);
    append_quoted(m_text, value);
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
    std::string out;
    out.swap(m_text);
    m_text.push_back('{');
    return out;
}

}  // namespace tarvic::json

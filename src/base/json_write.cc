// JSON writing: Value to nlohmann's generic value, exception-free dumping, and the ordered writer.

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/float_format.h"
#include "base/json.h"
#include "base/json_text.h"

namespace tarvic::json {

namespace {

// Turns a map key of any kind into the text of an object key. A string is taken as it is; a float,
// sequence or map becomes its compact JSON, so the key 2.5 gives "2.5". Keys of different kinds
// can meet in one text: the integer 1 and the string "1" both give "1", and to_json() then keeps
// whichever came first. It calls to_json(), which calls it back for nested maps.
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

// The layout is nlohmann's, but floats take the shortest form that serde's writers use ("1e16",
// "0.00001") where nlohmann would write "1e+16" and "1e-05".
void append_value(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            append_int(out, value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            append_uint(out, value.get<std::uint64_t>());
            return;
        case Type::number_float: {
            double number = value.get<double>();
            // JSON has no NaN or infinity, so both are written as null.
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
    // An nlohmann::json object is a sorted map, so members come out in byte order of their keys,
    // not in the order they were added.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // The iterator's key() throws on an array, so it is asked for only on an object.
        if (is_object) {
            append_quoted(out, it.key());
            out += ':';
        }
        append_value(out, it.value());
    }
    out += is_object ? '}' : ']';
}

// A writer has no way to report a failure; nothing below throws, and the catch only guards
// against the library changing its mind.
std::string dump_compact(const nlohmann::json& value) {
    // Only the library's own exceptions turn into "null", and the partly written text is dropped
    // with them; others, such as std::bad_alloc, pass through.
    try {
        std::string out;
        append_value(out, value);
        return out;
    } catch (const nlohmann::json::exception&) {
        return "null";
    }
}

}  // namespace

// Copies the value recursively. Signed and unsigned integers stay separate kinds, so
// 18446744073709551615 keeps its value.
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
            // Made an array explicitly: a default nlohmann::json is null, and an empty sequence
            // would stay null instead of becoming [].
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

std::string dump(const nlohmann::json& value) { return dump_compact(value); }

std::string dump_pretty(const nlohmann::json& value) { return pretty(dump_compact(value)); }

// Lays out compact JSON in one pass without parsing it. The text must be well formed: the level is
// unsigned and drops at each closing bracket, so brackets have to balance. Whitespace outside
// strings would be copied through.
std::string pretty(std::string_view compact) {
    std::string out;
    out.reserve(compact.size() + compact.size() / 4);
    std::size_t level = 0;
    const auto new_line = [&] {
        out += '\n';
        out.append(2 * level, ' ');
    };
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (c == '"') {
            // Copy the string whole, escapes included.
            const std::size_t start = i;
            for (++i; i < compact.size() && compact[i] != '"'; ++i) {
                if (compact[i] == '\\') ++i;
            }
            // i stands on the closing quote, hence the + 1: a string "x" starting at 4 ends at 6
            // and has length 3.
            out.append(compact.substr(start, i - start + 1));
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            // An empty container stays on one line and never touches the level, as its closing
            // bracket is consumed here.
            if (i + 1 < compact.size() && compact[i + 1] == close) {
                out += c;
                out += close;
                ++i;
                continue;
            }
            out += c;
            ++level;
            new_line();
        } else if (c == '}' || c == ']') {
            // The level drops before the new line, so the closing bracket lines up with the line
            // that opened it.
            --level;
            new_line();
            out += c;
        } else if (c == ',') {
            out += ',';
            new_line();
        } else if (c == ':') {
            out += ": ";
        } else {
            out += c;
        }
    }
    return out;
}

std::string quote(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

// Writes onto the caller's text, which must outlive the writer as only its address is kept. The
// opening brace is written at once; close() ends the object.
ObjectWriter::ObjectWriter(std::string& out) : m_out(&out) { out += '{'; }

// Writes the comma, key and colon, so a value has to follow directly. Repeated keys are not
// noticed.
void ObjectWriter::key(std::string_view key) {
    std::string& text = out();
    if (!m_first) text += ',';
    m_first = false;
    append_quoted(text, key);
    text += ':';
}

ObjectWriter& ObjectWriter::text(std::string_view key, std::string_view value) {
    this->key(key);
    append_quoted(out(), value);
    return *this;
}

ObjectWriter& ObjectWriter::integer(std::string_view key, std::int64_t value) {
    this->key(key);
    append_int(out(), value);
    return *this;
}

ObjectWriter& ObjectWriter::unsigned_integer(std::string_view key, std::uint64_t value) {
    this->key(key);
    append_uint(out(), value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
    this->key(key);
    out() += value ? "true" : "false";
    return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view key) {
    this->key(key);
    out() += "null";
    return *this;
}

// Inserts the text unescaped, so it must be one complete JSON value, such as another writer's
// finish().
ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json) {
    this->key(key);
    out() += json;
    return *this;
}

// Ends the object in the writer's own text and hands it over. The swap leaves that text empty; the
// new brace and the reset flag start the next object, so finishing again at once gives "{}".
std::string ObjectWriter::finish() {
    m_text += '}';
    std::string out;
    out.swap(m_text);
    m_text.push_back('{');
    m_first = true;
    return out;
}

// Leaves the first-member flag alone, so nothing more may be written through this writer
// afterwards.
void ObjectWriter::close() { out() += '}'; }

}  // namespace tarvic::json

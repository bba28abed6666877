// The member codecs that are not templates: texts, byte lists, lists, environments and generic
// JSON values.
#include "daemon/wire.h"

#include <fmt/format.h>

#include <iterator>

#include "base/float_format.h"

namespace tarvic::daemon::wire {

// Appends member values to a growing JSON text and rebuilds some of them from parsed values.
// Writers add to the end of `out` and leave what is already there, so nested values and whole
// records build up in one string. `append_value` calls itself for lists and maps, and the raw JSON
// reader uses it to turn a parsed value back into text. Diagnostic forms are built apart from the
// JSON and return strings of their own.
void append_value(std::string& out, const Value& value) {
    // Each case returns by itself. A new kind without a case would append nothing and leave a hole
    // in the surrounding JSON.
    switch (value.kind()) {
        case Value::Kind::Null:
            out += "null";
            return;
        case Value::Kind::Bool:
            out += value.as_bool() ? "true" : "false";
            return;
        case Value::Kind::Int:
            fmt::format_to(std::back_inserter(out), "{}", value.as_int());
            return;
        case Value::Kind::UInt:
            fmt::format_to(std::back_inserter(out), "{}", value.as_uint());
            return;
        case Value::Kind::Float:
            // The reader only makes finite floats.
            out += format_float(value.as_float());
            return;
        case Value::Kind::String:
            json::append_quoted(out, value.as_string());
            return;
        case Value::Kind::Seq: {
            out += '[';
            const Value::Seq& items = value.as_seq();
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out += ',';
                append_value(out, items[i]);
            }
            out += ']';
            return;
        }
        case Value::Kind::Map: {
            out += '{';
            const Value::Map& entries = value.as_map();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // The comma goes before every entry but the first, so an empty map gives `{}` and
                // no comma trails.
                if (i > 0) out += ',';
                append_value(out, entries[i].key);
                out += ':';
                append_value(out, entries[i].value);
            }
            out += '}';
            return;
        }
    }
}

void Codec<Bytes>::write(std::string& out, const Bytes& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        // fmt prints an unsigned 8-bit value as a number, not a character: bytes 0 and 255 give
        // `[0,255]`.
        fmt::format_to(std::back_inserter(out), "{}", v[i]);
    }
    out += ']';
}

rec::R<Bytes> Codec<Bytes>::read(const Value& v) { return rec::read_seq(v, rec::read_u8); }

std::string Codec<Bytes>::debug(const Bytes& v) { return fmt::format("<{} bytes>", v.size()); }

void Codec<std::vector<std::string>>::write(std::string& out, const std::vector<std::string>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        json::append_quoted(out, v[i]);
    }
    out += ']';
}

std::string Codec<std::vector<std::string>>::debug(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ", ";
        out += rec::debug_quote(v[i]);
    }
    return out + "]";
}

void Codec<types::Environment>::write(std::string& out, const types::Environment& v) {
    out += '{';
    bool first = true;
    // Iteration offers no index, so `first` decides on the comma. Members follow the container's
    // own order.
    for (const auto& [name, value] : v) {
        if (!first) out += ',';
        first = false;
        json::append_quoted(out, name);
        out += ':';
        json::append_quoted(out, value);
    }
    out += '}';
}

rec::R<types::Environment> Codec<types::Environment>::read(const Value& v) {
    return rec::read_string_map(v, rec::read_string);
}

std::string Codec<types::Environment>::debug(const types::Environment& v) {
    std::vector<std::string> names;
    names.reserve(v.size());
    // Only names are copied, so no value can reach the list form below.
    for (const auto& entry : v) names.push_back(entry.first);
    return Codec<std::vector<std::string>>::debug(names);
}

// Spacing of the input is lost: `[1, 2]` is kept as `[1,2]`. The direct reader keeps text its
// checker finds compact, so a change to the form `append_value` writes must be matched there.
rec::R<types::RawJson> Codec<types::RawJson>::read(const Value& v) {
    types::RawJson out{std::string()};
    append_value(out.text, v);
    return out;
}

void Codec<types::SessionStatus>::write(std::string& out, types::SessionStatus v) {
    // The enumerator's number is the index, so the name table must keep the enum's order and cover
    // every value.
    json::append_quoted(out, types::SESSION_STATUS_NAMES[static_cast<std::size_t>(v)]);
}

void Codec<std::vector<types::SessionInfo>>::write(std::string& out,
                                                   const std::vector<types::SessionInfo>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        // `to_json` already gives JSON text, so it is appended without quoting.
        out += types::to_json(v[i]);
    }
    out += ']';
}

}  // namespace tarvic::daemon::wire

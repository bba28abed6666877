// The field tables behind the daemon's messages and records: each message kind lists its members
// once, and writing, strict reading and the diagnostic form all follow that list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_text.h"
#include "base/ordered_map.h"
#include "base/record.h"
#include "base/value.h"
#include "core/event_source.h"
#include "daemon/types.h"

namespace tarvic::daemon::wire {

// A byte list on the wire: a JSON array of numbers from 0 to 255.
using Bytes = std::vector<std::uint8_t>;

// How a member is read, written and shown, beyond what its type says.
enum class Rule : std::uint8_t {
    // Missing fails, unless the type is optional: then missing or null is none, written as null.
    Required,
    // An optional member that is left out when it has no value.
    OmitWhenAbsent,
    // Missing gives the type's empty value; null is refused like any value of the wrong kind.
    DefaultWhenMissing,
    // Required, and its value never appears in a diagnostic form.
    Secret,
};

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
    Rule rule = Rule::Required;
    // The member's name in the diagnostic form, when it differs from the key.
    std::string_view name = {};
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Rule rule = Rule::Required,
                            std::string_view name = {}) {
    return Field<T, M>{key, member, rule, name};
}

// A generic value as compact JSON text, members in the order read.
void append_value(std::string& out, const Value& value);

// Codec<T>: write (append JSON text), read (from a value) and debug (diagnostic text) of one
// member type.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
    static void write(std::string& out, const std::string& v) { json::append_quoted(out, v); }
    static rec::R<std::string> read(const Value& v) { return rec::read_string(v); }
    static std::string debug(const std::string& v) { return rec::debug_quote(v); }
};

template <>
struct Codec<bool> {
    static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
    static rec::R<bool> read(const Value& v) { return rec::read_bool(v); }
    static std::string debug(bool v) { return v ? "true" : "false"; }
};

template <class N, rec::R<N> (*Read)(const Value&)>
struct IntegerCodec {
    static void write(std::string& out, N v) { out += std::to_string(v); }
    static rec::R<N> read(const Value& v) { return Read(v); }
    static std::string debug(N v) { return std::to_string(v); }
};
template <>
struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t, rec::read_u16> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, rec::read_u32> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, rec::read_u64> {};
template <>
struct Codec<std::int32_t> : IntegerCodec<std::int32_t, rec::read_i32> {};

// Input bytes may be a secret (a typed password): the diagnostic form shows only their number.
template <>
struct Codec<Bytes> {
    static void write(std::string& out, const Bytes& v);
    static rec::R<Bytes> read(const Value& v);
    static std::string debug(const Bytes& v);
};

template <>
struct Codec<std::vector<std::string>> {
    static void write(std::string& out, const std::vector<std::string>& v);
    static rec::R<std::vector<std::string>> read(const Value& v) { return rec::read_strings(v); }
    static std::string debug(const std::vector<std::string>& v);
};

// Environment values may hold secrets: the diagnostic form lists the names alone.
template <>
struct Codec<types::Environment> {
    static void write(std::string& out, const types::Environment& v);
    static rec::R<types::Environment> read(const Value& v);
    static std::string debug(const types::Environment& v);
};

template <>
struct Codec<types::RawJson> {
    static void write(std::string& out, const types::RawJson& v) { out += v.text; }
    static rec::R<types::RawJson> read(const Value& v);
};

template <>
struct Codec<types::SessionStatus> {
    static void write(std::string& out, types::SessionStatus v);
    static rec::R<types::SessionStatus> read(const Value& v) {
        return types::read_session_status(v);
    }
};

template <>
struct Codec<types::SessionInfo> {
    static void write(std::string& out, const types::SessionInfo& v) { out += types::to_json(v); }
    static rec::R<types::SessionInfo> read(const Value& v) { return types::read_session_info(v); }
};

template <>
struct Codec<std::vector<types::SessionInfo>> {
    static void write(std::string& out, const std::vector<types::SessionInfo>& v);
    static rec::R<std::vector<types::SessionInfo>> read(const Value& v) {
        return rec::read_seq(v, types::read_session_info);
    }
};

template <>
struct Codec<types::CreateSessionOptions> {
    static void write(std::string& out, const types::CreateSessionOptions& v) {
        out += types::to_json(v);
    }
    static rec::R<types::CreateSessionOptions> read(const Value& v) {
        return types::read_create_session_options(v);
    }
    static std::string debug(const types::CreateSessionOptions& v) {
        return types::debug_string(v);
    }
};

template <>
struct Codec<types::SessionEvent> {
    static void write(std::string& out, const types::SessionEvent& v) { out += types::to_json(v); }
    static rec::R<types::SessionEvent> read(const Value& v) { return types::read_session_event(v); }
};

template <>
struct Codec<ChangeNotification> {
    static void write(std::string& out, const ChangeNotification& v) { out += to_json_text(v); }
    static rec::R<ChangeNotification> read(const Value& v) { return read_change_notification(v); }
    static std::string debug(const ChangeNotification& v) { return to_debug_string(v); }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- one member ----

template <class T, class M>
void write_field(std::string& out, const T& record, const Field<T, M>& f) {
    const M& value = record.*f.member;
    if constexpr (IsOptional<M>::value) {
        if (!value && f.rule == Rule::OmitWhenAbsent) return;
    }
    if (out.size() > 1) out += ',';
    out += '"';
    out += f.key;  // keys are plain ASCII names
    out += "\":";
    if constexpr (IsOptional<M>::value) {
        if (value) {
            Codec<typename M::value_type>::write(out, *value);
        } else {
            out += "null";
        }
    } else {
        Codec<M>::write(out, value);
    }
}

template <class T, class M>
rec::R<void> read_field(const rec::MapReader& map, const Field<T, M>& f, T& record) {
    const Value* value = TRY(map.get(f.key));
    M& out = record.*f.member;
    if constexpr (IsOptional<M>::value) {
        if (!value || value->is_null()) {
            out.reset();
        } else {
            out = TRY(Codec<typename M::value_type>::read(*value));
        }
    } else if (value) {
        out = TRY(Codec<M>::read(*value));
    } else if (f.rule == Rule::DefaultWhenMissing) {
        out = M{};
    } else {
        return err(rec::missing_field(f.key, map.mark()));
    }
    return Ok{};
}

template <class T, class M>
std::string debug_field(const T& record, const Field<T, M>& f) {
    std::string out(f.name.empty() ? f.key : f.name);
    out += ": ";
    const M& value = record.*f.member;
    if (f.rule == Rule::Secret) {
        out += "<redacted>";
    } else if constexpr (IsOptional<M>::value) {
        out += value ? "Some(" + Codec<typename M::value_type>::debug(*value) + ")" : "None";
    } else {
        out += Codec<M>::debug(value);
    }
    return out;
}

// ---- a record: the members of a tuple of fields ----

template <class T, class Fields>
void write_fields(std::string& out, const T& record, const Fields& fields) {
    std::apply([&](const auto&... f) { (write_field(out, record, f), ...); }, fields);
}

template <class T, class Fields>
std::string write_record(const T& record, const Fields& fields) {
    std::string out = "{";
    write_fields(out, record, fields);
    out += '}';
    return out;
}

// Members are read in the declared order, so the first missing one is the one reported.
template <class T, class Fields>
rec::R<T> read_fields(const rec::MapReader& map, const Fields& fields) {
    T record{};
    rec::R<void> status;
    std::apply(
        [&](const auto&... f) {
            (void)((status = read_field(map, f, record), status.ok()) && ...);
        },
        fields);
    if (!status.ok()) return err(std::move(status).error());
    return record;
}

template <class T, class Fields>
rec::R<T> read_record(const Value& value, std::string_view expected, const Fields& fields) {
    rec::MapReader map = TRY(rec::MapReader::open(value, expected));
    return read_fields<T>(map, fields);
}

// `Name { key: value, ... }`, or the name alone for a record without members.
template <class T, class Fields>
std::string debug_record(std::string_view name, const T& record, const Fields& fields) {
    std::string out(name);
    if constexpr (std::tuple_size_v<Fields> != 0) {
        std::apply(
            [&](const auto&... f) {
                for (const std::string& part : {debug_field(record, f)...}) {
                    out += out.size() == name.size() ? " { " : ", ";
                    out += part;
                }
            },
            fields);
        out += " }";
    }
    return out;
}

// ---- internally tagged unions: the kind's name under "type", then its members ----
// The members of each alternative A come from an overload `fields(const A*)` found by
// argument-dependent lookup in A's namespace.

template <class V>
std::string write_union(const V& value, std::span<const std::string_view> names) {
    std::string out = "{\"type\":";
    json::append_quoted(out, names[value.index()]);
    std::visit([&](const auto& alt) { write_fields(out, alt, fields(&alt)); }, value);
    out += '}';
    return out;
}

template <class V, class A>
rec::R<V> read_alternative(const rec::MapReader& map) {
    return V{TRY(read_fields<A>(map, fields(static_cast<const A*>(nullptr))))};
}

template <class V, std::size_t... I>
rec::R<V> read_alternative_at(const rec::MapReader& map, std::size_t index,
                              std::index_sequence<I...>) {
    using Reader = rec::R<V> (*)(const rec::MapReader&);
    static constexpr Reader READERS[] = {&read_alternative<V, std::variant_alternative_t<I, V>>...};
    return READERS[index](map);
}

// The tag may stand anywhere among the members; members the kind does not know are skipped.
template <class V>
rec::R<V> read_union(const Value& value, std::string_view expected,
                     std::span<const std::string_view> names) {
    rec::MapReader map = TRY(rec::MapReader::open(value, expected));
    std::size_t index = TRY(map.tag_index("type", names));
    return read_alternative_at<V>(map, index, std::make_index_sequence<std::variant_size_v<V>>{});
}

template <class V>
std::string debug_union(const V& value, std::span<const std::string_view> names) {
    return std::visit(
        [&](const auto& alt) { return debug_record(names[value.index()], alt, fields(&alt)); },
        value);
}

}  // namespace tarvic::daemon::wire

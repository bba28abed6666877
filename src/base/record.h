// Typed reading of records out of a value tree (YAML or JSON), with the reader messages every record
// reader shares: "missing field `x`", "invalid type: string \"a\", expected u32", ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/ordered_map.h"
#include "base/result.h"
#include "base/value.h"

namespace tarvic::rec {

// One reader failure: the message and where the offending value stood.
struct Error {
    std::string message;
    Mark mark;
    // The message, followed by " at line {} column {}" when the position is known.
    std::string text() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using R = Result<T, Error>;

// How a value is named in "invalid type"/"invalid value" messages: `string "abc"`, `integer `5``,
// `floating point `2.5``, `boolean `true``, `unit value` (null), `sequence`, `map`.
std::string unexpected(const Value& value);

Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error invalid_value(std::string_view unexpected_text, std::string_view expected, Mark mark);
Error invalid_length(std::size_t length, std::string_view expected, Mark mark);
Error missing_field(std::string_view field, Mark mark);
Error duplicate_field(std::string_view field, Mark mark);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`" / "expected `a`".
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                      Mark mark);
Error untagged_mismatch(std::string_view enum_name, Mark mark);
// Any other message, placed at a value.
Error custom(std::string message, Mark mark);

// Scalars. Integers must be integers in range ("invalid value: integer `-1`, expected u32"); a
// float never reads as an integer. read_f64 accepts every number.
R<std::string> read_string(const Value& value);
R<bool> read_bool(const Value& value);
R<std::int64_t> read_i64(const Value& value);
R<std::int32_t> read_i32(const Value& value);
R<std::uint64_t> read_u64(const Value& value);
R<std::uint32_t> read_u32(const Value& value);
R<std::uint16_t> read_u16(const Value& value);
R<double> read_f64(const Value& value);

// A sequence, each element through `read` (a callable Value -> R<T>).
template <class Fn>
auto read_seq(const Value& value, Fn read)
    -> R<std::vector<typename std::invoke_result_t<Fn, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<Fn, const Value&>::value_type;
    if (!value.is_seq()) return err(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.as_seq().size());
    for (const Value& item : value.as_seq()) out.push_back(TRY(read(item)));
    return out;
}

// A map with text keys, values through `read`, in source order; a key given twice is an error.
template <class Fn>
auto read_string_map(const Value& value, Fn read)
    -> R<OrderedMap<std::string, typename std::invoke_result_t<Fn, const Value&>::value_type>>;

// Reads the keys of one record (a struct or a variant of an internally tagged union). Keys are
// compared byte for byte; keys the record does not ask for are skipped; asking for a key that
// appears twice fails with "duplicate field"; an absent required key fails with "missing field".
class MapReader {
public:
    // Fails with "invalid type: …, expected {expected}" when the value is not a map.
    static R<MapReader> open(const Value& value, std::string_view expected);

    // The value under `key`, or nullptr when absent; fails when the key appears twice.
    R<const Value*> get(std::string_view key) const;

    template <class Fn>
    auto required(std::string_view key, Fn read) const
        -> R<typename std::invoke_result_t<Fn, const Value&>::value_type> {
        const Value* value = TRY(get(key));
        if (!value) return err(missing_field(key, m_map->mark));
        return read(*value);
    }

    // Absent or null gives nullopt.
    template <class Fn>
    auto optional(std::string_view key, Fn read) const
        -> R<std::optional<typename std::invoke_result_t<Fn, const Value&>::value_type>> {
        using T = typename std::invoke_result_t<Fn, const Value&>::value_type;
        const Value* value = TRY(get(key));
        if (!value || value->is_null()) return std::optional<T>{};
        return std::optional<T>{TRY(read(*value))};
    }

    // The tag of an internally tagged union: the text under `key` (which may stand anywhere in the
    // map), checked against `variants` ("unknown variant"); "missing field" when absent.
    R<std::string> tag(std::string_view key, std::span<const std::string_view> variants) const;

    const Value& value() const { return *m_map; }
    Mark mark() const { return m_map->mark; }

private:
    explicit MapReader(const Value& map) : m_map(&map) {}
    const Value* m_map;
};

template <class Fn>
auto read_string_map(const Value& value, Fn read)
    -> R<OrderedMap<std::string, typename std::invoke_result_t<Fn, const Value&>::value_type>> {
    using T = typename std::invoke_result_t<Fn, const Value&>::value_type;
    if (!value.is_map()) return err(invalid_type(value, "a map"));
    OrderedMap<std::string, T> out;
    for (const MapEntry& entry : value.as_map()) {
        std::string key = TRY(read_string(entry.key));
        if (out.contains(key)) return err(custom("duplicate entry with key \"" + key + "\"", entry.key.mark));
        out.insert(std::move(key), TRY(read(entry.value)));
    }
    return out;
}

}  // namespace tarvic::rec

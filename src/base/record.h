// Typed reading of records out of a value tree (YAML or JSON), with the reader messages every
// record reader shares: "missing field `x`", "invalid type: string \"a\", expected u32", ...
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

// The T of a reader: a callable Value -> R<T>.
template <class Fn>
using ReadType = typename std::invoke_result_t<Fn, const Value&>::value_type;

// How a value is named in "invalid type"/"invalid value" messages: `string "abc"`, `integer `5``,
// `floating point `2.5``, `boolean `true``, `unit value` (null), `sequence`, `map`. Floats show
// their shortest text without exponent and with ".0" when whole; strings are quoted with `"`, `\`
// and control characters escaped.
std::string unexpected(const Value& value);

// A text between double quotes as diagnostics show it: quotes, backslashes and control characters
// escaped (`\n`, `\u{1b}`), everything else as it is.
std::string debug_quote(std::string_view text);

Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error invalid_value(std::string_view unexpected_text, std::string_view expected, Mark mark);
// "invalid length 3, expected 2 elements": `expected` is the text after "expected ".
Error invalid_length(std::size_t length, std::string_view expected, Mark mark);
Error missing_field(std::string_view field, Mark mark);
Error duplicate_field(std::string_view field, Mark mark);
// A text key given twice in a map read as a whole: "duplicate entry with key \"k\"".
Error duplicate_entry(std::string_view key, Mark mark);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`" / "expected `a`"
// ("there are no variants" for an empty list).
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
R<std::uint8_t> read_u8(const Value& value);
R<double> read_f64(const Value& value);

// Any scalar as text: a string as it is; a YAML scalar as written (2024 gives "2024", an empty
// value ""); a scalar built in code or read from JSON in its canonical form ("true", "5", "2.5",
// "null"). A sequence or a map fails with "invalid type: …, expected a string".
R<std::string> read_scalar_text(const Value& value);

// The index of a variant name in `names`, compared byte for byte ("unknown variant `x`, expected
// …"). The name is a string, or a YAML scalar taken as written (an unquoted 3 is the name "3");
// anything else fails with "invalid type: …, expected variant identifier".
R<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names);

// An enum whose values are numbered like the constexpr name table `names`.
template <class E>
R<E> read_enum(const Value& value, std::span<const std::string_view> names) {
    return static_cast<E>(TRY(read_variant(value, names)));
}

// read_enum as a reader for MapReader::required/optional and read_seq:
// `m.required("side", rec::enum_reader<DiffSide>(DIFF_SIDE_NAMES))`. The table must outlive it.
template <class E>
auto enum_reader(std::span<const std::string_view> names) {
    return [names](const Value& value) { return read_enum<E>(value, names); };
}

// A sequence, each element through `read` (a callable Value -> R<T>).
template <class Fn>
auto read_seq(const Value& value, Fn read) -> R<std::vector<ReadType<Fn>>> {
    if (!value.is_seq()) return err(invalid_type(value, "a sequence"));
    std::vector<ReadType<Fn>> out;
    out.reserve(value.as_seq().size());
    for (const Value& item : value.as_seq()) out.push_back(TRY(read(item)));
    return out;
}

// A sequence of texts.
R<std::vector<std::string>> read_strings(const Value& value);

// A map with text keys, values through `read`, in source order; a key given twice is an error.
template <class Fn>
auto read_string_map(const Value& value, Fn read) -> R<OrderedMap<std::string, ReadType<Fn>>> {
    if (!value.is_map()) return err(invalid_type(value, "a map"));
    OrderedMap<std::string, ReadType<Fn>> out;
    out.reserve(value.as_map().size());
    for (const MapEntry& entry : value.as_map()) {
        std::string key = TRY(read_string(entry.key));
        if (out.contains(key)) return err(duplicate_entry(key, entry.key.mark));
        out.insert(std::move(key), TRY(read(entry.value)));
    }
    return out;
}

// An untagged union: tries each reader (each a callable Value -> R<T>) in order and keeps the
// first that succeeds; when none does, fails with "data did not match any variant of untagged
// enum {enum_name}" at the value.
template <class T, class... Fn>
R<T> read_untagged(const Value& value, std::string_view enum_name, Fn&&... readers) {
    R<T> result = err(untagged_mismatch(enum_name, value.mark));
    (void)((result = readers(value), result.ok()) || ...);
    if (!result.ok()) return err(untagged_mismatch(enum_name, value.mark));
    return result;
}

// JSON text as a value tree for the readers; a syntax error becomes an Error with its position.
R<Value> parse_json(std::string_view text);

// One record from JSON text (only white space may follow it): `read` over the parsed value.
template <class Fn>
auto read_json(std::string_view text, Fn read) -> R<ReadType<Fn>> {
    Value value = TRY(parse_json(text));
    return read(value);
}

// Reads the keys of one record (a struct or a variant of an internally tagged union). Keys are
// compared byte for byte; keys the record does not ask for are skipped; asking for a key that
// appears twice fails with "duplicate field" (at the second key); an absent required key fails
// with "missing field" (at the map). Errors come in the order the record asks for its keys, so a
// reader asks in declaration order.
class MapReader {
  public:
    // Fails with "invalid type: …, expected {expected}" when the value is not a map. The value
    // must outlive the reader.
    static R<MapReader> open(const Value& value, std::string_view expected);

    // The value under `key`, or nullptr when absent; fails when the key appears twice.
    R<const Value*> get(std::string_view key) const;

    template <class Fn>
    auto required(std::string_view key, Fn read) const -> R<ReadType<Fn>> {
        const Value* value = TRY(get(key));
        if (!value) return err(missing_field(key, m_map->mark));
        return read(*value);
    }

    // Absent or null gives nullopt.
    template <class Fn>
    auto optional(std::string_view key, Fn read) const -> R<std::optional<ReadType<Fn>>> {
        using T = ReadType<Fn>;
        const Value* value = TRY(get(key));
        if (!value || value->is_null()) return std::optional<T>{};
        return std::optional<T>{TRY(read(*value))};
    }

    // Absent gives `fallback`; null is read like any other value (a key with a default is not
    // optional).
    template <class Fn>
    auto with_default(std::string_view key, Fn read, ReadType<Fn> fallback) const
        -> R<ReadType<Fn>> {
        const Value* value = TRY(get(key));
        if (!value) return fallback;
        return read(*value);
    }

    // The tag of an internally tagged union: the variant name under `key` (which may stand
    // anywhere in the map), read as read_variant reads it; "missing field" when absent. The
    // variant's own keys are then read from this same reader.
    R<std::string> tag(std::string_view key, std::span<const std::string_view> variants) const;
    // The tag as the index of its name.
    R<std::size_t> tag_index(std::string_view key,
                             std::span<const std::string_view> variants) const;
    template <class E>
    R<E> tag_enum(std::string_view key, std::span<const std::string_view> variants) const {
        return static_cast<E>(TRY(tag_index(key, variants)));
    }

    const Value& value() const { return *m_map; }
    Mark mark() const { return m_map->mark; }

  private:
    explicit MapReader(const Value& map) : m_map(&map) {}
    const Value* m_map;
};

}  // namespace tarvic::rec

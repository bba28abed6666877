// Small reading rules shared by the record readers of the domain model, on top of rec::MapReader.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/record.h"
#include "base/value.h"

namespace tarvic::reading {

template <class Fn>
using ReadType = typename std::invoke_result_t<Fn, const Value&>::value_type;

// A boolean key with no null form: absent gives `fallback`, null or a non-boolean is an error.
inline rec::R<bool> flag(const rec::MapReader& map, std::string_view key, bool fallback = false) {
    const Value* value = TRY(map.get(key));
    if (!value) return fallback;
    return rec::read_bool(*value);
}

// A list key whose absence gives the empty list but whose null is an error.
template <class Fn>
rec::R<std::vector<ReadType<Fn>>> list_or_empty(const rec::MapReader& map, std::string_view key,
                                                Fn read) {
    const Value* value = TRY(map.get(key));
    if (!value) return std::vector<ReadType<Fn>>{};
    return rec::read_seq(*value, read);
}

// A list key where both absence and null give the empty list.
template <class Fn>
rec::R<std::vector<ReadType<Fn>>> list_or_null_empty(const rec::MapReader& map,
                                                     std::string_view key, Fn read) {
    auto list = TRY(map.optional(key, [&](const Value& v) { return rec::read_seq(v, read); }));
    if (!list) return std::vector<ReadType<Fn>>{};
    return std::move(*list);
}

// A text that names one value of a fixed list: `names[i]` gives `values[i]`. Anything but a string
// is an invalid type; a string outside the list is an unknown variant listing every name.
template <class E, std::size_t N>
rec::R<E> one_of(const Value& value, const std::array<std::string_view, N>& names,
                 const std::array<E, N>& values) {
    if (!value.is_string()) return err(rec::invalid_type(value, "a string"));
    for (std::size_t i = 0; i < N; ++i) {
        if (value.as_string() == names[i]) return values[i];
    }
    return err(rec::unknown_variant(value.as_string(), std::span<const std::string_view>(names),
                                    value.mark));
}

}  // namespace tarvic::reading

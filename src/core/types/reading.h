// List-reading rules shared by the record readers of the domain model, on top of rec::MapReader.
#pragma once

#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/value.h"

namespace tarvic::reading {

// A list key whose absence gives the empty list but whose null is an error.
template <class Fn>
rec::R<std::vector<rec::ReadType<Fn>>> list_or_empty(const rec::MapReader& map,
                                                     std::string_view key, Fn read) {
    return map.with_default(
        key, [&](const Value& v) { return rec::read_seq(v, read); },
        std::vector<rec::ReadType<Fn>>{});
}

// A list key where both absence and null give the empty list.
template <class Fn>
rec::R<std::vector<rec::ReadType<Fn>>> list_or_null_empty(const rec::MapReader& map,
                                                          std::string_view key, Fn read) {
    auto list = TRY(map.optional(key, [&](const Value& v) { return rec::read_seq(v, read); }));
    if (!list) return std::vector<rec::ReadType<Fn>>{};
    return std::move(*list);
}

}  // namespace tarvic::reading

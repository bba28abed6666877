// FieldFilter: a condition on the value of one custom field, as project files write it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/record.h"
#include "base/value.h"
#include "core/types/field_value.h"

namespace tarvic {

// The variants of FieldFilter, named FieldFilter::Exact and so on.
namespace field_filter {

struct Exact {
    FieldValue value;
    friend bool operator==(const Exact&, const Exact&) = default;
};
struct Contains {
    std::string value;
    friend bool operator==(const Contains&, const Contains&) = default;
};
struct In {
    std::vector<FieldValue> values;
    // Three states: unset, true, false.
    std::optional<bool> include_current_user;
    friend bool operator==(const In&, const In&) = default;
};
struct Range {
    std::optional<FieldValue> min;
    std::optional<FieldValue> max;
    friend bool operator==(const Range&, const Range&) = default;
};
struct Exists {
    bool exists = false;
    friend bool operator==(const Exists&, const Exists&) = default;
};

}  // namespace field_filter

// Tagged by the key `type` in the same mapping as the variant's keys. Nothing evaluates a filter;
// it is read, carried and written back.
struct FieldFilter {
    using Exact = field_filter::Exact;
    using Contains = field_filter::Contains;
    using In = field_filter::In;
    using Range = field_filter::Range;
    using Exists = field_filter::Exists;

    std::variant<Exact, Contains, In, Range, Exists> variant;

    // "exact", "contains", "in", "range" or "exists".
    std::string_view tag() const;
    friend bool operator==(const FieldFilter&, const FieldFilter&) = default;
};

rec::R<FieldFilter> read_field_filter(const Value& value);

// `type` and the variant's keys; `includeCurrentUser`, `min` and `max` only when set.
nlohmann::json field_filter_to_json(const FieldFilter& filter);

}  // namespace tarvic

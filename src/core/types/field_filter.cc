// Reading and JSON writing of field filters.
#include "core/types/field_filter.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/types/overloaded.h"

namespace tarvic {

namespace {

constexpr std::array<std::string_view, 5> TAGS = {"exact", "contains", "in", "range", "exists"};

rec::R<FieldFilter> read_variant(const rec::MapReader& map, std::string_view tag) {
    if (tag == "exact") {
        return FieldFilter{FieldFilter::Exact{TRY(map.required("value", read_field_value))}};
    }
    if (tag == "contains") {
        return FieldFilter{FieldFilter::Contains{TRY(map.required("value", rec::read_string))}};
    }
    if (tag == "in") {
        FieldFilter::In in;
        in.values = TRY(map.required(
            "values", [](const Value& v) { return rec::read_seq(v, read_field_value); }));
        in.include_current_user = TRY(map.optional("includeCurrentUser", rec::read_bool));
        return FieldFilter{std::move(in)};
    }
    if (tag == "range") {
        FieldFilter::Range range;
        range.min = TRY(map.optional("min", read_field_value));
        range.max = TRY(map.optional("max", read_field_value));
        return FieldFilter{std::move(range)};
    }
    return FieldFilter{FieldFilter::Exists{TRY(map.required("exists", rec::read_bool))}};
}

}  // namespace

std::string_view FieldFilter::tag() const { return TAGS[variant.index()]; }

rec::R<FieldFilter> read_field_filter(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "internally tagged enum FieldFilter"));
    std::string tag = TRY(map.tag("type", TAGS));
    return read_variant(map, tag);
}

nlohmann::json field_filter_to_json(const FieldFilter& filter) {
    nlohmann::json out = nlohmann::json::object();
    out["type"] = filter.tag();
    std::visit(
        Overloaded{
            [&](const FieldFilter::Exact& f) { out["value"] = field_value_to_json(f.value); },
            [&](const FieldFilter::Contains& f) { out["value"] = f.value; },
            [&](const FieldFilter::In& f) {
                nlohmann::json values = nlohmann::json::array();
                for (const FieldValue& v : f.values) values.push_back(field_value_to_json(v));
                out["values"] = std::move(values);
                if (f.include_current_user) {
                    out["includeCurrentUser"] = *f.include_current_user;
                }
            },
            [&](const FieldFilter::Range& f) {
                if (f.min) out["min"] = field_value_to_json(*f.min);
                if (f.max) out["max"] = field_value_to_json(*f.max);
            },
            [&](const FieldFilter::Exists& f) { out["exists"] = f.exists; },
        },
        filter.variant);
    return out;
}

}  // namespace tarvic

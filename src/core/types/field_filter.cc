// Reading and JSON writing of field filters.
#include "core/types/field_filter.h"

#include <array>
#include <nlohmann/json.hpp>

#include "core/types/overloaded.h"

namespace tarvic {

namespace {

// Reads and writes a filter whose `type` key shares a mapping with its settings. read_field_filter
// opens the mapping, finds the tag's position and passes both to read_variant, which reads that
// variant's keys. The position is also the index in FieldFilter::variant, so tag() gives back the
// text that was read; TAGS, the switch and the variant must keep one order.
constexpr std::array<std::string_view, 5> TAGS = {"exact", "contains", "in", "range", "exists"};

rec::R<FieldFilter> read_variant(const rec::MapReader& map, std::size_t tag) {
    switch (tag) {
        case 0:
            return FieldFilter{FieldFilter::Exact{TRY(map.required("value", read_field_value))}};
        case 1:
            return FieldFilter{FieldFilter::Contains{TRY(map.required("value", rec::read_string))}};
        case 2: {
            FieldFilter::In in;
            in.values = TRY(map.required(
                "values", [](const Value& v) { return rec::read_seq(v, read_field_value); }));
            // No default is filled in, so absent and false stay apart and the writer can omit the
            // one and write the other.
            in.include_current_user = TRY(map.optional("includeCurrentUser", rec::read_bool));
            return FieldFilter{std::move(in)};
        }
        case 3:
            // Both bounds may be missing, so `type: range` alone is a valid filter; a null bound
            // counts as missing.
            return FieldFilter{FieldFilter::Range{TRY(map.optional("min", read_field_value)),
                                                  TRY(map.optional("max", read_field_value))}};
        default:
            return FieldFilter{FieldFilter::Exists{TRY(map.required("exists", rec::read_bool))}};
    }
}

}  // namespace

std::string_view FieldFilter::tag() const { return TAGS[variant.index()]; }

rec::R<FieldFilter> read_field_filter(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "internally tagged enum FieldFilter"));
    // The tag is found by key, so `type` may stand after the variant's own keys.
    return read_variant(map, TRY(map.tag_index("type", TAGS)));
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
                // Checks that the flag is set, not that it is true; a stored false must still be
                // written.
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

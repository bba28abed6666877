// Query and JSON body reading.
#include "dev/body.h"

#include <charconv>

namespace tarvic::dev {
namespace {

// Cuts the type at the first ';', so "application/json; charset=utf-8" is judged as
// "application/json". Without a ';' the find gives npos and the whole text stays. The suffix test
// also lets through types such as "application/problem+json". An empty type matches neither test.
bool is_json_content_type(std::string_view type) {
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    const std::string lower = ascii_lower(type);
    if (lower == "application/json") return true;
    return lower.starts_with("application/") && lower.ends_with("+json");
}

}  // namespace

Response query_rejection(std::string detail) {
    return text_response(400, "Failed to deserialize query string: " + detail);
}

Result<std::map<std::string, std::string, std::less<>>, Response> query_fields(
    const Request& request, std::initializer_list<std::string_view> keys) {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& [key, value] : request.query) {
        bool wanted = false;
        // The filter comes before the duplicate test, so a repeated key that the caller did not
        // list is passed over without a rejection.
        for (std::string_view k : keys) wanted = wanted || k == key;
        if (!wanted) continue;
        if (!out.emplace(key, value).second) {
            return err(query_rejection("duplicate field `" + key + "`"));
        }
    }
    return out;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with("+")) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no plus sign, hence the strip above, which removes one only: "+42" gives
    // 42, "++42" nothing. The end test refuses "12a", where parsing stops early, and ec covers
    // overflow and "-1".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Result<Value, Response> json_body(const Request& request) {
    if (!is_json_content_type(request.content_type)) {
        return err(text_response(415, "Expected request with `Content-Type: application/json`"));
    }
    if (request.body.size() > JSON_BODY_LIMIT) {
        return err(body_too_large());
    }
    auto value = rec::parse_json(request.body);
    if (!value.ok()) {
        return err(text_response(
            400, "Failed to parse the request body as JSON: " + value.error().text()));
    }
    return std::move(value).value();
}

Response body_too_large() {
    return text_response(413, "Failed to buffer the request body: length limit exceeded");
}

Result<Value, rec::Error> record_value(const Value& value, std::string_view name,
                                       std::span<const std::string_view> fields) {
    // Anything but a sequence goes back unchanged for the caller's reader to judge. A sequence is
    // paired with the field names by position, so ["hi", "Ann"] with fields body and author
    // becomes {body: "hi", author: "Ann"}. The length must match exactly, even where trailing
    // fields are optional.
    if (!value.is_seq()) return value;
    const Value::Seq& items = value.as_seq();
    const std::string expected =
        "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements";
    if (items.size() != fields.size()) {
        return err(rec::invalid_length(items.size(), expected, value.mark));
    }
    Value map = Value::map();
    map.mark = value.mark;
    for (std::size_t i = 0; i < fields.size(); ++i) map.set(fields[i], items[i]);
    return map;
}

Response unprocessable(const rec::Error& error) {
    return text_response(
        422, "Failed to deserialize the JSON body into the target type: " + error.text());
}

}  // namespace tarvic::dev

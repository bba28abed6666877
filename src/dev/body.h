// Reading a request's query string and JSON body into records, with the framework-style
// rejections: 400 for a query or JSON that does not parse, 413 for a body over the limit, 415
// without a JSON content type, 422 for JSON that does not fit the record.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/record.h"
#include "base/result.h"
#include "base/value.h"
#include "dev/http.h"

namespace tarvic::dev {

// The values of the listed query keys (other keys ignored); a listed key given twice is refused.
Result<std::map<std::string, std::string, std::less<>>, Response> query_fields(
    const Request& request, std::initializer_list<std::string_view> keys);

// A required query value, missing or not a number, as the query rejection.
Response query_rejection(std::string detail);

// An unsigned decimal number, with an optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text);

// The request's JSON body as a value tree.
Result<Value, Response> json_body(const Request& request);

// 413 for a JSON body over JSON_BODY_LIMIT.
Response body_too_large();

// A record read from the body: a map, or a sequence holding every field in declared order
// (named "struct {name} with {n} elements" in the length error).
Result<Value, rec::Error> record_value(const Value& value, std::string_view name,
                                       std::span<const std::string_view> fields);

// 422 for a record that does not fit.
Response unprocessable(const rec::Error& error);

}  // namespace tarvic::dev

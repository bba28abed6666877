// The requests and answers the dev server's handlers see, apart from the HTTP library that carries
// them, and the JSON error answers every handler shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvic::dev {

// One part of a multipart form.
struct FormPart {
    std::optional<std::string> name;
    std::string content_type;
    std::string data;
};

struct Request {
    std::string method;
    std::string path;
    // The query's keys and values, percent-decoded, in the order sent.
    std::vector<std::pair<std::string, std::string>> query;
    std::string content_type;
    std::string body;
    // The parts of a multipart form, in the order sent.
    std::vector<FormPart> parts;
    // The one variable path segment of the route ("{id}"), percent-decoded.
    std::string path_id;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// The text with the ASCII letters A to Z in lower case.
std::string ascii_lower(std::string_view text);

Response json_response(int status, std::string body);
Response text_response(int status, std::string text);
// {"error": message} with the status.
Response error_response(int status, std::string_view message);

// The bodies of the three JSON routes are refused above this size; the image route takes up to
// IMAGE_BODY_LIMIT.
inline constexpr std::size_t JSON_BODY_LIMIT = 2097152;
inline constexpr std::size_t IMAGE_BODY_LIMIT = 67108864;

}  // namespace tarvic::dev

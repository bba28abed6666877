// One blocking HTTP exchange on libcurl, made on the caller's thread: the method, URL, headers and
// body out; the status, body and Link header back, or the transfer's failure as a text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tarvic::git::github::http {

struct Request {
    std::string method = "GET";
    std::string url;
    // "Name: value" lines.
    std::vector<std::string> headers;
    // Sent as it is; none sends no body.
    std::optional<std::string> body;
};

struct Response {
    long status = 0;
    std::string body;
    // The Link header's value, when the answer has one.
    std::optional<std::string> link;
};

// A body larger than this ends the transfer with a failure.
inline constexpr std::size_t MAX_BODY_BYTES = 32u << 20;

// A connection not made within CONNECT_TIMEOUT_SECONDS, and a transfer during which fewer than
// STALL_MIN_BYTES_PER_SECOND arrive for STALL_SECONDS, end the request with a failure: a server
// that accepts and never answers cannot hold a command (or the daemon's sign-in) forever.
inline constexpr long CONNECT_TIMEOUT_SECONDS = 10;
inline constexpr long STALL_MIN_BYTES_PER_SECOND = 1;
inline constexpr long STALL_SECONDS = 30;

// The User-Agent of every request.
std::string user_agent();

// Sends the request (http and https only, no redirect followed) and reads the whole answer. A
// failure (no connection, a broken or stalled transfer, a body over the bound) is libcurl's
// description.
Result<Response, std::string> perform(const Request& request);

// "404 Not Found": the status and its standard reason phrase (the number alone for one that has
// none).
std::string status_text(long status);

// Percent-encodes every byte outside `keep` and the ASCII letters and digits, as "%" and two
// upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view keep = {});

}  // namespace tarvic::git::github::http

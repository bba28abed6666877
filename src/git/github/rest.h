// The authenticated GitHub REST client: the API base address (the public API, or a loopback server
// named by TARVIC_GITHUB_API_URL for tests), the bearer token, JSON in and out, pages followed
// through the Link header, and failures that keep GitHub's error answers apart from transfers that
// never got one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/environment.h"

namespace tarvic::git::github {

// The public web host and API address.
inline constexpr std::string_view WEB_BASE_URL = "https://github.com";
inline constexpr std::string_view API_BASE_URL = "https://api.github.com";

// The API (or web) base address: the variable's value when it names an http or https address on
// a loopback host (127.0.0.0/8, localhost, [::1]) with an optional port and nothing after it;
// the public address otherwise.
std::string api_base_url(const platform::Environment& env = platform::process_environment());
std::string web_base_url(const platform::Environment& env = platform::process_environment());

// Whether `url` is "http://" or "https://", a loopback host, an optional port and at most a "/".
bool is_loopback_base(std::string_view url);

// A failed REST call.
struct RestError {
    enum class Kind {
        // GitHub answered with an error status.
        Api,
        // No answer: no connection, a broken transfer.
        Transport,
        // An answer that is not the expected JSON.
        Decode,
        // A request that could not be formed (an owner, repository or path segment refused).
        Request,
    };
    Kind kind = Kind::Transport;
    // Api: the status; 0 otherwise.
    long status = 0;
    // Api: GitHub's "message"; otherwise the client's description.
    std::string message;
    // Api: GitHub's "documentation_url" and "errors" (compact JSON), when the body has them.
    std::optional<std::string> documentation_url;
    std::optional<std::string> errors;

    // Api: "GitHub API error {status}: {message}"; otherwise the description alone.
    std::string text() const;
};

// A REST path from its segments: each percent-encoded whole (a "/" inside one becomes %2F), an
// empty, "." or ".." segment refused with "invalid path segment: {}".
Result<std::string, RestError> rest_path(std::initializer_list<std::string_view> segments);
// The segments of a repository path ("docs/a b.md"), each encoded as rest_path does.
Result<std::string, RestError> rest_subpath(std::string_view path);

struct RestResponse {
    long status = 0;
    // The answer's JSON text.
    std::string body;
    // The next page's address from the Link header, when there is one.
    std::optional<std::string> next;
};

class RestClient {
  public:
    // Fails with "Failed to create GitHub client: {}" when the token cannot be sent as a header.
    static Result<RestClient, std::string> create(std::string token);

    // `path_and_query` starts with "/"; the body is JSON. A status outside 200..299 is an Api
    // error with the message of GitHub's error body (or the status text).
    Result<RestResponse, RestError> send(std::string_view method, std::string_view path_and_query,
                                         std::optional<std::string> json_body = std::nullopt) const;
    Result<RestResponse, RestError> get(std::string_view path_and_query) const {
        return send("GET", path_and_query);
    }
    // A page address from a Link header: followed only when it lies on the API base, so that the
    // token never goes to another host.
    Result<RestResponse, RestError> get_page(std::string_view url) const;

  private:
    RestClient(std::string base, std::string token)
        : m_base(std::move(base)), m_token(std::move(token)) {}
    Result<RestResponse, RestError> exchange(std::string_view method, std::string url,
                                             std::optional<std::string> body) const;

    std::string m_base;
    std::string m_token;
};

// The "next" address of a Link header value.
std::optional<std::string> next_link(std::string_view link);

}  // namespace tarvic::git::github

// The REST client on top of the HTTP exchange; nlohmann reads GitHub's error bodies here.
#include "git/github/rest.h"

#include <nlohmann/json.hpp>

#include "git/github/http.h"

namespace tarvic::git::github {
namespace {

constexpr std::string_view API_URL_VARIABLE = "TARVIC_GITHUB_API_URL";
constexpr std::string_view WEB_URL_VARIABLE = "TARVIC_GITHUB_WEB_URL";

// The variable counts only when is_loopback_base accepts its value; anything else falls back
// without an error. One trailing slash is dropped because paths are appended as they stand, and a
// base ending in "/" plus "/repos" would give a double slash.
std::string base_from(const platform::Environment& env, std::string_view variable,
                      std::string_view fallback) {
    auto value = env.get(std::string(variable));
    if (!value || !is_loopback_base(*value)) return std::string(fallback);
    std::string base = std::move(*value);
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool all_digits(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The text must be four dot-separated numbers from 0 to 255 with 127 first. "127.1" stops at two
// parts and is refused, and "127.0.0." fails on its empty last part.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::string_view rest = host;
    std::string_view first;
    while (true) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty() || part.size() > 3 || !all_digits(part) ||
            std::stoi(std::string(part)) > 255)
            return false;
        if (parts == 0) first = part;
        ++parts;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts == 4 && first == "127";
}

RestError request_error(std::string message) {
    return RestError{RestError::Kind::Request, 0, std::move(message), {}, {}};
}

RestError api_error(long status, const std::string& body) {
    RestError error{RestError::Kind::Api, status, http::status_text(status), {}, {}};
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so
    // an HTML error page leaves the status text as the message.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return error;
    if (auto it = json.find("message"); it != json.end() && it->is_string()) {
        error.message = it->get<std::string>();
    }
    if (auto it = json.find("documentation_url"); it != json.end() && it->is_string()) {
        error.documentation_url = it->get<std::string>();
    }
    // "errors" may have any JSON shape, so it is kept as compact text; the replace handler keeps
    // dump from throwing on invalid UTF-8.
    if (auto it = json.find("errors"); it != json.end() && !it->is_null()) {
        error.errors = it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return error;
}

// Scheme, host and port of an address, the path left out.
std::string_view origin_of(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    const size_t slash = url.find('/', scheme + 3);
    return url.substr(0, slash);
}

}  // namespace

std::string api_base_url(const platform::Environment& env) {
    return base_from(env, API_URL_VARIABLE, API_BASE_URL);
}

std::string web_base_url(const platform::Environment& env) {
    return base_from(env, WEB_URL_VARIABLE, WEB_BASE_URL);
}

bool is_loopback_base(std::string_view url) {
    std::string_view rest;
    if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
    } else {
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Only one trailing slash was dropped, so a path, even a second slash, is refused here. An "@"
    // is refused because the text before it would be a user name and the real host would follow
    // it.
    if (rest.find_first_of("/?#@") != std::string_view::npos) return false;
    std::string_view host = rest;
    std::string_view port;
    // The bracketed address has colons of its own, so it is matched before the split at the first
    // colon. In both branches port keeps its leading colon: "localhost:8080" gives "localhost" and
    // ":8080".
    if (rest.rfind("[::1]", 0) == 0) {
        host = rest.substr(0, 5);
        port = rest.substr(5);
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon);
    }
    if (!port.empty() && (port.front() != ':' || !all_digits(port.substr(1)))) return false;
    return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

std::string RestError::text() const {
    if (kind == Kind::Api) return "GitHub API error " + std::to_string(status) + ": " + message;
    return message;
}

Result<std::string, RestError> rest_path(std::initializer_list<std::string_view> segments) {
    std::string path;
    for (const std::string_view segment : segments) {
        // A dot segment is a step within a URL path rather than a name, and an empty one would
        // leave a double slash, so either would address something else.
        if (segment.empty() || segment == "." || segment == "..") {
            return err(request_error("invalid path segment: " + std::string(segment)));
        }
        path += '/';
        path += http::percent_encode(segment, "-._~");
    }
    return path;
}

Result<std::string, RestError> rest_subpath(std::string_view path) {
    std::string encoded;
    // Each piece gets its leading slash from rest_path: "docs/a b.md" becomes "/docs/a%20b.md". An
    // empty path or a leading, trailing or doubled slash makes an empty piece, which rest_path
    // refuses.
    while (true) {
        const size_t slash = path.find('/');
        encoded += TRY(rest_path({path.substr(0, slash)}));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return encoded;
}

std::optional<std::string> next_link(std::string_view link) {
    while (!link.empty()) {
        const size_t open = link.find('<');
        const size_t close = link.find('>', open);
        if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
        const std::string_view url = link.substr(open + 1, close - open - 1);
        // The comma is sought after the closing bracket, so a comma inside the address does not
        // split the entry. With a "prev" entry before the "next" one, the first pass drops
        // everything through the comma and the second returns the address.
        const size_t comma = link.find(",", close);
        const std::string_view params =
            link.substr(close + 1, comma == std::string_view::npos ? link.npos : comma - close - 1);
        if (params.find("rel=\"next\"") != std::string_view::npos ||
            params.find("rel=next") != std::string_view::npos) {
            return std::string(url);
        }
        if (comma == std::string_view::npos) return std::nullopt;
        link.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

Result<RestClient, std::string> RestClient::create(std::string token) {
    // The token becomes part of one header line, which a carriage return or line feed would end
    // early.
    if (token.find_first_of("\r\n") != std::string::npos || token.find('\0') != std::string::npos) {
        return err(std::string("Failed to create GitHub client: the token holds a line break"));
    }
    return RestClient(api_base_url(), std::move(token));
}

Result<RestResponse, RestError> RestClient::send(std::string_view method,
                                                 std::string_view path_and_query,
                                                 std::optional<std::string> json_body) const {
    // The two parts are joined as they stand: without its leading slash, "repos" would run into
    // the host name.
    return exchange(method, m_base + std::string(path_and_query), std::move(json_body));
}

Result<RestResponse, RestError> RestClient::get_page(std::string_view url) const {
    // The address comes whole from the caller and exchange adds the token to every request, so the
    // origin is compared before anything is sent.
    if (origin_of(url) != origin_of(m_base)) {
        return err(request_error("page address outside the API: " + std::string(url)));
    }
    return exchange("GET", std::string(url), std::nullopt);
}

Result<RestResponse, RestError> RestClient::exchange(std::string_view method, std::string url,
                                                     std::optional<std::string> body) const {
    http::Request request;
    request.method = std::string(method);
    request.url = std::move(url);
    request.headers = {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28",
                       "Authorization: Bearer " + m_token};
    if (body) request.headers.push_back("Content-Type: application/json");
    request.body = std::move(body);
    auto answer = http::perform(request);
    if (!answer.ok()) {
        return err(RestError{RestError::Kind::Transport, 0, std::move(answer).error(), {}, {}});
    }
    http::Response response = std::move(answer).value();
    if (response.status < 200 || response.status > 299) {
        return err(api_error(response.status, response.body));
    }
    RestResponse out;
    out.status = response.status;
    out.body = std::move(response.body);
    // The next address stays empty when the header is absent or names no next page, which marks
    // the last page.
    if (response.link) out.next = next_link(*response.link);
    return out;
}

}  // namespace tarvic::git::github

// Device-flow sign-in on GitHub's web host: the device code, then one poll of the token endpoint
// per call; a granted token goes straight to the keychain and is never part of a result.
#include "git/fetch/auth.h"
#include "git/github/github_provider.h"
#include "git/github/http.h"
#include "git/github/json_fields.h"
#include "git/github/rest.h"

namespace tarvic::git::github {
namespace {

using nlohmann::json;
using provider::DeviceFlowStatus;

// The OAuth application's public client identifier (device flow needs no client secret).
constexpr std::string_view CLIENT_ID = "Qx7TmdpWa9Ke3RbLcZ0n";
// Two scopes separated by a space, which form_field turns into "repo%20workflow".
constexpr std::string_view SCOPE = "repo workflow";
// The grant type that the OAuth device flow standard prescribes for the token request. Its colons
// are sent as %3A.
constexpr std::string_view GRANT_TYPE = "urn:ietf:params:oauth:grant-type:device_code";

// Encodes the value only, so names must already be plain form text. The kept characters are the
// unreserved punctuation of URLs; an "&" or "=" inside a device code becomes %26 or %3D and cannot
// split the body into extra fields.
std::string form_field(std::string_view name, std::string_view value) {
    return std::string(name) + "=" + http::percent_encode(value, "-._~");
}

// An error here means the transfer itself failed. An HTTP error status still comes back as a
// response, and each caller decides what it means.
Result<http::Response, std::string> post_form(std::string_view path, std::string body) {
    http::Request request;
    request.method = "POST";
    request.url = web_base_url() + std::string(path);
    // Without this Accept header GitHub answers these endpoints in form encoding, which the JSON
    // parsing below could not read. No Authorization header is set, since there is no token yet.
    request.headers = {"Accept: application/json",
                       "Content-Type: application/x-www-form-urlencoded"};
    request.body = std::move(body);
    return http::perform(request);
}

bool is_text(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// Accepts only non-negative integers, so "900", -1 and 5.5 all fail and the later conversion to
// uint64 cannot throw or wrap.
bool is_count(const json& object, std::string_view key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned();
}

// The body as shown in a message, with any access token in it blanked out.
std::string shown_body(const std::string& body) {
    // With exceptions off, a malformed body parses to a discarded value that is not an object, so
    // it is returned as it came.
    auto object = json::parse(body, nullptr, false);
    if (!object.is_object() || object.find("access_token") == object.end()) return body;
    object["access_token"] = "<redacted>";
    // Writes compact JSON; the replace handler substitutes invalid UTF-8 where the default would
    // throw.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

DeviceFlowStatus failed(std::string message) {
    return {DeviceFlowStatus::Kind::Failed, std::move(message)};
}

// The caller must have checked that "error" is a string, because indexing a const object by a
// missing key is undefined. A default status is Pending with an empty message, the answer for both
// codes that mean "keep polling".
DeviceFlowStatus from_error_code(const json& answer) {
    const std::string code = answer["error"].get<std::string>();
    if (code == "authorization_pending" || code == "slow_down") return {};
    if (code == "expired_token") return {DeviceFlowStatus::Kind::Expired, {}};
    if (code == "access_denied") return failed("User denied authorization");
    // For other codes GitHub's description is preferred; a missing or null one falls back to the
    // bare code, such as "unsupported_grant_type".
    const auto description = answer.find("error_description");
    if (description != answer.end() && description->is_string())
        return failed(description->get<std::string>());
    return failed(code);
}

}  // namespace

Result<provider::DeviceFlowStart, std::string> GitHubProvider::start_device_flow() const {
    auto answer = post_form("/login/device/code",
                            form_field("client_id", CLIENT_ID) + "&" + form_field("scope", SCOPE));
    if (!answer.ok()) return err("Failed to request device code: " + answer.error());
    // Checked before parsing, so an HTML error page is reported with its status and not as bad
    // JSON.
    if (answer->status < 200 || answer->status > 299) {
        return err("GitHub returned error " + http::status_text(answer->status) + ": " +
                   answer->body);
    }
    const auto start = json::parse(answer->body, nullptr, false);
    // All five fields are verified up front, which is what keeps the get calls below from
    // throwing. Unknown extra fields are ignored.
    const bool complete = start.is_object() && is_text(start, "device_code") &&
                          is_text(start, "user_code") && is_text(start, "verification_uri") &&
                          is_count(start, "expires_in") && is_count(start, "interval");
    if (!complete) {
        return err(
            "Failed to parse device code response: " +
            std::string(start.is_object() ? "missing or mistyped field" : "not a JSON object"));
    }
    return provider::DeviceFlowStart{
        start["device_code"].get<std::string>(), start["user_code"].get<std::string>(),
        start["verification_uri"].get<std::string>(), start["expires_in"].get<std::uint64_t>(),
        start["interval"].get<std::uint64_t>()};
}

DeviceFlowStatus GitHubProvider::poll_device_flow(const std::string& device_code) const {
    auto answer =
        post_form("/login/oauth/access_token", form_field("client_id", CLIENT_ID) + "&" +
                                                   form_field("device_code", device_code) + "&" +
                                                   form_field("grant_type", GRANT_TYPE));
    if (!answer.ok()) return failed("Network error: " + answer.error());
    const std::string& body = answer->body;
    // The HTTP status is not consulted: an error code sent with status 400 is read just like one
    // sent with 200.
    const auto parsed = json::parse(body, nullptr, false);
    // All three fields are needed for a grant. A token without its scope falls through to the last
    // return, where shown_body hides it.
    if (parsed.is_object() && is_text(parsed, "access_token") && is_text(parsed, "token_type") &&
        is_text(parsed, "scope")) {
        // The token is stored before Complete is reported, so a caller that sees Complete can rely
        // on the keychain entry. A failed store ends as Failed.
        auto stored =
            auth::store_credential(auth::GITHUB_HOST, parsed["access_token"].get<std::string>());
        if (!stored.ok()) return failed("Failed to store credentials: " + stored.error());
        return {DeviceFlowStatus::Kind::Complete, {}};
    }
    if (parsed.is_object() && is_text(parsed, "error")) {
        // A description of another type, such as a number, makes the whole answer unexpected, even
        // when the error code is known.
        const auto description = parsed.find("error_description");
        if (description == parsed.end() || description->is_string() || description->is_null()) {
            return from_error_code(parsed);
        }
    }
    return failed("Unexpected response: " + shown_body(body));
}

}  // namespace tarvic::git::github

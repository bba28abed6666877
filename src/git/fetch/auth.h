// Access tokens for git hosting services: one per host in the keychain (the Secret Service),
// GITHUB_TOKEN standing in for the GitHub host's, the host of a remote URL, and the credentials
// callback that every fetch and push hands to libgit2. Tokens are never logged, never put in an
// error text and never written to a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"

struct git_credential;
struct git_remote_callbacks;

namespace tarvic::git::auth {

// The one hosting service known by name: the host of its origins, of its keychain item and of
// GITHUB_TOKEN. The test addresses of the GitHub client move where requests go, never this.
inline constexpr std::string_view GITHUB_HOST = "github.com";

// The keychain service of every stored token; the account is the host.
inline constexpr std::string_view KEYCHAIN_SERVICE = "com.tarvic.app";

// The stored token of the host; none when no item exists. Fails with "Failed to create keyring
// entry: {}" or "Failed to get credential: {}" (the keychain's description).
Result<std::optional<std::string>, std::string> get_credential(std::string_view host);

// Stores the token, replacing the host's item. Fails with "Failed to create keyring entry: {}" or
// "Failed to store credential: {}".
Result<void, std::string> store_credential(std::string_view host, std::string_view token);

// Deletes the host's item; done also when there is none. Fails with "Failed to create keyring
// entry: {}" or "Failed to delete credential: {}".
Result<void, std::string> delete_credential(std::string_view host);

// GITHUB_TOKEN when the host is exactly GITHUB_HOST and the variable is set, UTF-8 and not empty;
// the environment is not read for any other host.
std::optional<std::string> env_credential_for_host(
    std::string_view host, const platform::Environment& env = platform::process_environment());

// The environment's token, else the keychain's; a keychain failure counts as no token.
std::optional<std::string> get_credential_for_host(
    std::string_view host, const platform::Environment& env = platform::process_environment());

// The host of a remote URL: "https://", "http://" and "ssh://" URLs up to the first "/" without
// the user part, "git@host:path" up to the ":". A port stays part of the host. None for any other
// form.
std::optional<std::string> extract_host_from_url(std::string_view url);

// Answers libgit2's credential requests for one fetch or push: the SSH agent when an SSH key is
// allowed, the token as user "x-access-token" when a user and password are, the default
// credential when that is. The fifth request fails with "authentication failed after multiple
// attempts"; a request nothing can answer fails with "no credentials available" (both with
// libgit2's authentication code, -16).
class CredentialsCallback {
  public:
    explicit CredentialsCallback(std::optional<std::string> token);
    ~CredentialsCallback();
    CredentialsCallback(const CredentialsCallback&) = delete;
    CredentialsCallback& operator=(const CredentialsCallback&) = delete;

    // Points the callbacks' credential request at this object, which must then stay in place
    // until the operation ends.
    void install(git_remote_callbacks& callbacks);

    // One request: 0 with `out` set, or -16 with libgit2's error set.
    int acquire(git_credential** out, const char* url, const char* username_from_url,
                unsigned int allowed_types);

    std::uint32_t attempts() const { return m_attempts; }

    // Offers made before the request that fails.
    static constexpr std::uint32_t MAX_ATTEMPTS = 4;

  private:
    std::optional<std::string> m_token;
    std::uint32_t m_attempts = 0;
};

}  // namespace tarvic::git::auth

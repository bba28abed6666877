// Tokens in the keychain and the environment, remote hosts, and the credentials callback.
#include "git/fetch/auth.h"

#include <git2.h>
#include <string.h>

#include "base/unicode.h"
#include "platform/keychain.h"

namespace tarvic::git::auth {
namespace {

namespace keychain = platform::keychain;

// Reading, storing and deleting all open their entry here, so the same host leads them to the same
// service and host pair.
Result<keychain::Entry, std::string> open_entry(std::string_view host) {
    auto entry = keychain::Entry::open(KEYCHAIN_SERVICE, host);
    if (!entry.ok()) return err("Failed to create keyring entry: " + entry.error());
    return std::move(entry).value();
}

// The part of `rest` before the first `stop`, all of it when there is none.
std::string_view up_to(std::string_view rest, char stop) { return rest.substr(0, rest.find(stop)); }

// "user@host" → "host".
std::string_view without_user(std::string_view authority) {
    // Cuts at the first '@'; a text without one is already the host.
    const std::size_t at = authority.find('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// Records the message for last_error to pick up. The GIT_EAUTH code is what makes
// classify_git2_error answer AuthRequired, since the class is none.
int fail(const char* message) {
    git_error_set_str(GIT_ERROR_NONE, message);
    return GIT_EAUTH;
}

// libgit2 takes a plain function pointer, so the object travels as the payload. The cast holds
// only for a payload set by install(), which stores a CredentialsCallback pointer.
int acquire_trampoline(git_credential** out, const char* url, const char* username_from_url,
                       unsigned int allowed_types, void* payload) {
    return static_cast<CredentialsCallback*>(payload)->acquire(out, url, username_from_url,
                                                               allowed_types);
}

}  // namespace

// Three outcomes: the token, an empty optional where the keychain has no entry, and an error for
// any other failure. Callers must not take the empty optional for a failure.
Result<std::optional<std::string>, std::string> get_credential(std::string_view host) {
    auto entry = TRY(open_entry(host));
    auto password = entry.get_password();
    if (password.ok()) return std::optional<std::string>(std::move(password).value());
    if (password.error().kind == keychain::KeychainError::Kind::NoEntry) {
        return std::optional<std::string>();
    }
    return err("Failed to get credential: " + password.error().description);
}

Result<void, std::string> store_credential(std::string_view host, std::string_view token) {
    auto entry = TRY(open_entry(host));
    auto stored = entry.set_password(token);
    if (!stored.ok()) return err("Failed to store credential: " + stored.error().description);
    return Ok{};
}

// A missing entry counts as deleted, so calling this twice succeeds both times.
Result<void, std::string> delete_credential(std::string_view host) {
    auto entry = TRY(open_entry(host));
    auto deleted = entry.delete_credential();
    if (deleted.ok() || deleted.error().kind == keychain::KeychainError::Kind::NoEntry) {
        return Ok{};
    }
    return err("Failed to delete credential: " + deleted.error().description);
}

// The host must equal GITHUB_HOST exactly; for any other the variable is not even read.
std::optional<std::string> env_credential_for_host(std::string_view host,
                                                   const platform::Environment& env) {
    if (host != GITHUB_HOST) return std::nullopt;
    auto token = env.get("GITHUB_TOKEN");
    // Unset, empty and invalid UTF-8 values all count as no token, which lets
    // get_credential_for_host go on to the keychain.
    if (!token || token->empty() || !unicode::is_valid_utf8(*token)) return std::nullopt;
    return token;
}

std::optional<std::string> get_credential_for_host(std::string_view host,
                                                   const platform::Environment& env) {
    if (auto token = env_credential_for_host(host, env)) return token;
    auto stored = get_credential(host);
    // A keychain failure is reduced to "no token" here; a caller that needs the reason has to use
    // get_credential.
    if (!stored.ok()) return std::nullopt;
    return std::move(stored).value();
}

// The path is cut off before the user is, so an '@' in the path cannot be mistaken for the user's.
// A port stays: after the scheme, "me@host:22/repo" gives "host:22".
std::optional<std::string> extract_host_from_url(std::string_view url) {
    if (url.size() < 4) return std::nullopt;
    for (std::string_view scheme : {"https://", "http://"}) {
        if (url.starts_with(scheme)) {
            return std::string(without_user(up_to(url.substr(scheme.size()), '/')));
        }
    }
    // The short SSH form has no scheme and ends the host with a colon: "git@host:owner/repo" gives
    // "host". Only the user "git" is recognised.
    if (url.starts_with("git@")) return std::string(up_to(url.substr(4), ':'));
    if (url.starts_with("ssh://")) return std::string(without_user(up_to(url.substr(6), '/')));
    return std::nullopt;
}

CredentialsCallback::CredentialsCallback(std::optional<std::string> token)
    : m_token(std::move(token)) {}

CredentialsCallback::~CredentialsCallback() {
    // explicit_bzero because a compiler may remove an ordinary memset on memory that is about to
    // be freed.
    if (m_token) explicit_bzero(m_token->data(), m_token->size());
}

// Stores a bare pointer to this object, which must therefore stay alive and in place for as long
// as the callbacks are in use.
void CredentialsCallback::install(git_remote_callbacks& callbacks) {
    callbacks.credentials = &acquire_trampoline;
    callbacks.payload = this;
}

int CredentialsCallback::acquire(git_credential** out, const char* /*url*/,
                                 const char* username_from_url, unsigned int allowed_types) {
    // libgit2 asks again when the server refuses a credential, so without the count a bad token
    // would be offered over and over. Calls numbered 0 to MAX_ATTEMPTS - 1 are served and later
    // ones fail; install() does not reset the count.
    const std::uint32_t attempt = m_attempts++;
    if (attempt >= MAX_ATTEMPTS) return fail("authentication failed after multiple attempts");
    // The order sets the preference when several types are allowed: the SSH agent, then the token,
    // then the system's default credentials.
    if ((allowed_types & GIT_CREDENTIAL_SSH_KEY) != 0) {
        const char* user = username_from_url != nullptr ? username_from_url : "git";
        return git_credential_ssh_key_from_agent(out, user);
    }
    // Without a token this is skipped, and the default credentials may still answer. The token
    // goes in the password field, beside a fixed user name.
    if ((allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT) != 0 && m_token) {
        return git_credential_userpass_plaintext_new(out, "x-access-token", m_token->c_str());
    }
    if ((allowed_types & GIT_CREDENTIAL_DEFAULT) != 0) return git_credential_default_new(out);
    return fail("no credentials available");
}

}  // namespace tarvic::git::auth

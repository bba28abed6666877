// The Secret Service through libsecret: items of one schema with the attributes "service" and
// "account", matched whatever schema name another program stored them with.
#include "platform/keychain.h"

#include <libsecret/secret.h>
#include <string.h>

#include "base/unicode.h"

namespace tarvic::platform::keychain {
namespace {

const SecretSchema* schema() {
    static const SecretSchema SCHEMA = {
        "com.tarvic.app.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &SCHEMA;
}

// Owns a GError and turns it into a failure.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
    KeychainError failure() const {
        return KeychainError{KeychainError::Kind::Failure,
                             error != nullptr && error->message != nullptr
                                 ? std::string(error->message)
                                 : std::string("the Secret Service gave no reason")};
    }
};

std::optional<std::string> refusal(std::string_view name, std::string_view value) {
    if (value.empty()) return std::string(name) + " must not be empty";
    if (value.find('\0') != std::string_view::npos) {
        return std::string(name) + " must not contain a NUL byte";
    }
    if (!unicode::is_valid_utf8(value)) return std::string(name) + " must be UTF-8 text";
    return std::nullopt;
}

// Overwrites a copy of a secret before it is freed.
void wipe(std::string& secret) { explicit_bzero(secret.data(), secret.size()); }

}  // namespace

Result<Entry, std::string> Entry::open(std::string_view service, std::string_view account) {
    if (auto why = refusal("service", service)) return err(std::move(*why));
    if (auto why = refusal("account", account)) return err(std::move(*why));
    return Entry(std::string(service), std::string(account));
}

Result<std::string, KeychainError> Entry::get_password() const {
    ErrorSlot slot;
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &slot.error, "service", m_service.c_str(),
                                    "account", m_account.c_str(), nullptr);
    if (slot.error != nullptr) return err(slot.failure());
    if (secret == nullptr) return err(KeychainError{KeychainError::Kind::NoEntry, {}});
    std::string password(secret);
    // Wipes the library's copy before freeing it.
    secret_password_free(secret);
    return password;
}

Result<void, KeychainError> Entry::set_password(std::string_view password) const {
    if (password.find('\0') != std::string_view::npos) {
        return err(
            KeychainError{KeychainError::Kind::Failure, "the secret must not contain a NUL byte"});
    }
    std::string secret(password);
    const std::string label = m_service + " (" + m_account + ")";
    ErrorSlot slot;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &slot.error,
        "service", m_service.c_str(), "account", m_account.c_str(), nullptr);
    wipe(secret);
    if (!stored) return err(slot.failure());
    return Ok{};
}

Result<void, KeychainError> Entry::delete_credential() const {
    ErrorSlot slot;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &slot.error, "service", m_service.c_str(),
                                   "account", m_account.c_str(), nullptr);
    if (slot.error != nullptr) return err(slot.failure());
    if (!removed) return err(KeychainError{KeychainError::Kind::NoEntry, {}});
    return Ok{};
}

}  // namespace tarvic::platform::keychain

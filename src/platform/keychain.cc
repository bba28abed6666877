// The Secret Service through libsecret: items of one schema with the attributes "service" and
// "account", matched whatever schema name another program stored them with.
//
// libsecret is loaded when the first operation needs it, not when the program starts: it brings
// GLib, GIO and GObject with it, and relocating those made up much of the start-up of every
// command, while few commands touch a credential. Its header gives the types and the signatures
// only; nothing links against it.
#include "platform/keychain.h"

#include <dlfcn.h>
#include <libsecret/secret.h>
#include <string.h>

#include "base/unicode.h"

namespace tarvic::platform::keychain {
namespace {

constexpr const char* LIBSECRET = "libsecret-1.so.0";

// The library's entry points this file calls.
struct SecretApi {
    decltype(&::secret_password_lookup_sync) lookup = nullptr;
    decltype(&::secret_password_store_sync) store = nullptr;
    decltype(&::secret_password_clear_sync) clear = nullptr;
    decltype(&::secret_password_free) free_password = nullptr;
    decltype(&::g_error_free) free_error = nullptr;
};

template <class Fn>
bool find(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(::dlsym(library, name));
    return slot != nullptr;
}

// The library's entry points, or why they could not be had. The library stays loaded.
Result<SecretApi, std::string> load_api(const char* library_name) {
    void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        return err(std::string("the Secret Service client library (") + library_name +
                   ") could not be loaded: " + (why != nullptr ? why : "no reason given"));
    }
    SecretApi api;
    if (!find(library, "secret_password_lookup_sync", api.lookup) ||
        !find(library, "secret_password_store_sync", api.store) ||
        !find(library, "secret_password_clear_sync", api.clear) ||
        !find(library, "secret_password_free", api.free_password) ||
        !find(library, "g_error_free", api.free_error)) {
        return err(std::string("the Secret Service client library (") + library_name +
                   ") lacks a function this program calls");
    }
    return api;
}

// libsecret's entry points, loaded once by the first caller.
const Result<SecretApi, std::string>& api() {
    static const Result<SecretApi, std::string> loaded = load_api(LIBSECRET);
    return loaded;
}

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
    const SecretApi& api;
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error != nullptr) api.free_error(error);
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

// The loaded library, or the failure every operation reports when it could not be loaded.
Result<const SecretApi*, KeychainError> loaded_api() {
    const auto& loaded = api();
    if (!loaded.ok()) return err(KeychainError{KeychainError::Kind::Failure, loaded.error()});
    return &*loaded;
}

}  // namespace

Result<Entry, std::string> Entry::open(std::string_view service, std::string_view account) {
    if (auto why = refusal("service", service)) return err(std::move(*why));
    if (auto why = refusal("account", account)) return err(std::move(*why));
    return Entry(std::string(service), std::string(account));
}

std::optional<std::string> library_failure(const char* library_name) {
    auto loaded = load_api(library_name);
    if (loaded.ok()) return std::nullopt;
    return std::move(loaded).error();
}

Result<std::string, KeychainError> Entry::get_password() const {
    const SecretApi* secret_api = TRY(loaded_api());
    ErrorSlot slot{*secret_api};
    gchar* secret = secret_api->lookup(schema(), nullptr, &slot.error, "service", m_service.c_str(),
                                       "account", m_account.c_str(), nullptr);
    if (slot.error != nullptr) return err(slot.failure());
    if (secret == nullptr) return err(KeychainError{KeychainError::Kind::NoEntry, {}});
    std::string password(secret);
    // Wipes the library's copy before freeing it.
    secret_api->free_password(secret);
    return password;
}

Result<void, KeychainError> Entry::set_password(std::string_view password) const {
    if (password.find('\0') != std::string_view::npos) {
        return err(
            KeychainError{KeychainError::Kind::Failure, "the secret must not contain a NUL byte"});
    }
    std::string secret(password);
    const SecretApi* secret_api = TRY(loaded_api());
    const std::string label = m_service + " (" + m_account + ")";
    ErrorSlot slot{*secret_api};
    const gboolean stored = secret_api->store(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &slot.error,
        "service", m_service.c_str(), "account", m_account.c_str(), nullptr);
    wipe(secret);
    if (!stored) return err(slot.failure());
    return Ok{};
}

Result<void, KeychainError> Entry::delete_credential() const {
    const SecretApi* secret_api = TRY(loaded_api());
    ErrorSlot slot{*secret_api};
    const gboolean removed =
        secret_api->clear(schema(), nullptr, &slot.error, "service", m_service.c_str(), "account",
                          m_account.c_str(), nullptr);
    if (slot.error != nullptr) return err(slot.failure());
    if (!removed) return err(KeychainError{KeychainError::Kind::NoEntry, {}});
    return Ok{};
}

}  // namespace tarvic::platform::keychain

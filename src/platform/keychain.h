// Stored secrets, one per (service, account) pair: the Secret Service of the desktop session
// (libsecret), found through the session's D-Bus. There is no fallback store: when no Secret
// Service answers, every operation fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::platform::keychain {

struct KeychainError {
    enum class Kind {
        // No item has the entry's service and account.
        NoEntry,
        // Anything else: no session bus, no Secret Service, a locked collection, ...
        Failure,
    };
    Kind kind = Kind::Failure;
    // What went wrong, for people; empty for NoEntry.
    std::string description;
};

// One item, named by its service and account attributes. Holds no connection: each operation
// talks to the Secret Service on its own and blocks the calling thread until it answers.
class Entry {
  public:
    // Refuses a service or account that is empty, holds a NUL byte or is not UTF-8 (the text
    // travels as a D-Bus string); the refusal is a description.
    static Result<Entry, std::string> open(std::string_view service, std::string_view account);

    // The item's secret.
    Result<std::string, KeychainError> get_password() const;
    // Creates the item or replaces its secret.
    Result<void, KeychainError> set_password(std::string_view password) const;
    // Deletes the item; NoEntry when there was none.
    Result<void, KeychainError> delete_credential() const;

  private:
    Entry(std::string service, std::string account)
        : m_service(std::move(service)), m_account(std::move(account)) {}

    std::string m_service;
    std::string m_account;
};

// Why the Secret Service client library of that name cannot serve, or nothing when it can. Entry
// loads libsecret on its first operation; when that fails, every operation fails with this text.
std::optional<std::string> library_failure(const char* library_name);

}  // namespace tarvic::platform::keychain

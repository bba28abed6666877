// The daemon's credential requests on top of the keychain and the environment.
#include "git/fetch/credential_relay.h"

#include "base/log.h"
#include "git/fetch/auth.h"

namespace tarvic::git::relay {
namespace {
// Answers the three token requests through the auth functions, putting a fixed prefix before their
// error text. Only a read looks at the environment, so while a variable answers for a host, a
// store or delete changes the keychain but not what a read gives.
constexpr std::string_view TARGET = "tarvic_daemon::server";
}

Result<std::optional<std::string>, std::string> read_credential(std::string_view host,
                                                                const platform::Environment& env) {
    // Returning here keeps a failing keychain from spoiling a read the environment can answer.
    if (auto token = auth::env_credential_for_host(host, env)) return token;
    auto stored = auth::get_credential(host);
    if (!stored.ok()) {
        // Only a failed read is logged; failed stores and deletes are told to the caller alone.
        log::warn(TARGET, "Keychain read error for host {}: {}", host, stored.error());
        return err("Failed to read credential: " + stored.error());
    }
    return std::move(stored).value();
}

Result<void, std::string> store_credential(std::string_view host, std::string_view token) {
    auto stored = auth::store_credential(host, token);
    if (!stored.ok()) return err("Failed to store credential: " + stored.error());
    log::info(TARGET, "Stored credential for host: {}", host);
    return Ok{};
}

Result<void, std::string> delete_credential(std::string_view host) {
    auto deleted = auth::delete_credential(host);
    if (!deleted.ok()) return err("Failed to delete credential: " + deleted.error());
    log::info(TARGET, "Deleted credential for host: {}", host);
    return Ok{};
}

}  // namespace tarvic::git::relay

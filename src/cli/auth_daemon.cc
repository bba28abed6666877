// AuthDaemon over one DaemonClient connection.
#include "cli/auth_daemon.h"

#include "daemon/client.h"

namespace tarvic::cli {
namespace {

namespace auth = commands::git_auth;
using daemon::DaemonClient;

// Lets the sign-in handlers talk to the daemon through their own AuthDaemon interface. The
// connector opens a connection when it is called, not when it is created, and moves the client
// into an adapter that owns it. The adapter's methods forward to that client, and texted cuts its
// errors down to their message text.
template <class T>
Result<T, std::string> texted(daemon::ClientResult<T> result) {
    if (!result.ok()) return err(result.error().message());
    // A void result has no value to move out, so success is spelled as Ok{}; the branch is chosen
    // at compile time.
    if constexpr (std::is_void_v<T>) {
        return Ok{};
    } else {
        return std::move(result).value();
    }
}

class ClientAuthDaemon final : public auth::AuthDaemon {
  public:
    explicit ClientAuthDaemon(DaemonClient client) : m_client(std::move(client)) {}

    Result<auth::AuthStarted, std::string> start_git_auth(const std::string& provider) override {
        const auto started = TRY(texted(m_client.start_git_auth(provider)));
        // The values are passed by position, so their order must match AuthStarted.
        return auth::AuthStarted{started.user_code, started.verification_uri, started.device_code,
                                 started.interval, started.expires_in};
    }
    Result<auth::AuthPoll, std::string> poll_git_auth(const std::string& provider,
                                                      const std::string& device_code) override {
        // Left non-const so that both strings can be moved out.
        auto polled = TRY(texted(m_client.poll_git_auth(provider, device_code)));
        return auth::AuthPoll{std::move(polled.status), std::move(polled.message)};
    }
    Result<std::optional<std::string>, std::string> get_git_credential(
        const std::string& host) override {
        // An empty optional passes through as a success, distinct from an error.
        return texted(m_client.get_git_credential(host));
    }
    Result<void, std::string> delete_git_credential(const std::string& host) override {
        return texted(m_client.delete_git_credential(host));
    }

  private:
    DaemonClient m_client;
};

}  // namespace

auth::AuthDaemonConnector auth_daemon_connector() {
    return []() -> Result<std::unique_ptr<auth::AuthDaemon>, std::string> {
        auto client = DaemonClient::connect();
        if (!client.ok()) return err(client.error().message());
        // The adapter is wrapped as a pointer to the interface, the type that the connector's
        // result holds.
        return std::unique_ptr<auth::AuthDaemon>(
            std::make_unique<ClientAuthDaemon>(std::move(client).value()));
    };
}

}  // namespace tarvic::cli

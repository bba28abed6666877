// The credential requests of the running daemon on its real socket, and the client's question for
// a token. The keychain cases run inside a private Secret Service (ctest: daemon.secret_service);
// the ordinary run has none, and every keychain request then answers Error on a connection that
// stays.
#include "daemon/credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include "daemon/client.h"
#include "daemon/test_support.h"

namespace tarvic::daemon {
namespace {

// Presence alone decides, so an empty value counts as set too. The tests use it to skip themselves
// in the session they are not meant for.
bool in_secret_service_session() { return std::getenv("TARVIC_TEST_SECRET_SERVICE") != nullptr; }

class CredentialsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log capture is in place and the environment cleared before the daemon starts, so its
        // first lines are caught and no token from the developer's shell can answer a request.
        m_log = test::CapturedLog::install(log::Level::Debug);
        ::unsetenv("GITHUB_TOKEN");
        ::unsetenv("TARVIC_GITHUB_WEB_URL");
        m_daemon.emplace();
    }
    void TearDown() override {
        // The daemon goes first, so that it is no longer running when the environment and the log
        // capture are taken away.
        m_daemon.reset();
        ::unsetenv("GITHUB_TOKEN");
        test::CapturedLog::uninstall();
    }

    DaemonClient client() {
        auto client = DaemonClient::connect_to_endpoint();
        EXPECT_TRUE(client.ok());
        return std::move(*client);
    }

    // Every log line, for the search for a token.
    std::string log_text() const {
        std::string all;
        for (const std::string& line : m_log->lines()) all += line + "\n";
        return all;
    }

    // Constructed before SetUp starts the daemon, so the daemon's files land in the test
    // directories. Members are destroyed in reverse order, which keeps the home alive longest.
    test::TestHome m_home;
    std::shared_ptr<test::CapturedLog> m_log;
    std::optional<test::RunningDaemon> m_daemon;
};

TEST_F(CredentialsTest, GithubTokenAnswersForTheGithubHostOnlyWithoutTheKeychain) {
    if (in_secret_service_session()) GTEST_SKIP() << "needs a process without a Secret Service";
    ::setenv("GITHUB_TOKEN", "ghp_from_env", 1);
    // The variable was set after SetUp had started the daemon and still counts, so it is looked up
    // per request and not once at startup.
    auto c = client();
    auto token = c.get_git_credential("github.com");
    ASSERT_TRUE(token.ok()) << token.error().message();
    EXPECT_EQ(*token, "ghp_from_env");

    // A host other than GitHub's gets no answer from GITHUB_TOKEN and goes to the keychain. With
    // no Secret Service that is an error, not the nullopt that stands for a missing item.
    auto other = c.get_git_credential("gitlab.com");
    ASSERT_FALSE(other.ok());
    EXPECT_TRUE(other.error().message().starts_with(
        "daemon returned error: Failed to read credential: Failed to "))
        << other.error().message();
    // The failure of github.com's request would add no line here, since the searched text names
    // gitlab.com.
    EXPECT_EQ(m_log->count("WARN tarvic_daemon::server: Keychain read error for host gitlab.com: "),
              1u);

    auto stored = c.store_git_credential("gitlab.com", "glpat_secret");
    ASSERT_FALSE(stored.ok());
    EXPECT_TRUE(stored.error().message().starts_with(
        "daemon returned error: Failed to store credential: "));
    auto deleted = c.delete_git_credential("gitlab.com");
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.error().message().starts_with(
        "daemon returned error: Failed to delete credential: "));
    // Three error answers have gone over this one connection by now, and the ping shows that it
    // still works.
    EXPECT_TRUE(c.ping().ok());
    // The capture runs at Debug level, so the search covers debug lines as well. Neither the token
    // offered for storing nor the one read may appear.
    EXPECT_EQ(log_text().find("glpat_secret"), std::string::npos);
    EXPECT_EQ(log_text().find("ghp_from_env"), std::string::npos);
}

TEST_F(CredentialsTest, SecretServiceStoreReadReplaceDeleteThroughTheDaemon) {
    if (!in_secret_service_session()) {
        GTEST_SKIP() << "runs inside tests/support/with_secret_service.sh (ctest: "
                        "daemon.secret_service)";
    }
    auto c = client();
    // A failed read yields the text "(failed)" instead of nullopt; otherwise a check for a missing
    // item would compare equal after a failure.
    const auto read = [&c](const std::string& host) {
        auto token = c.get_git_credential(host);
        EXPECT_TRUE(token.ok()) << token.error().message();
        return token.ok() ? *token : std::optional<std::string>("(failed)");
    };
    EXPECT_EQ(read("git.example.com:8443"), std::nullopt);
    ASSERT_TRUE(c.store_git_credential("git.example.com:8443", "first_secret").ok());
    EXPECT_EQ(read("git.example.com:8443"), "first_secret");
    // A second store for the same host replaces the item; the next read gives second_secret.
    ASSERT_TRUE(c.store_git_credential("git.example.com:8443", "second_secret").ok());
    EXPECT_EQ(read("git.example.com:8443"), "second_secret");
    // The port is part of the key: a token stored for git.example.com:8443 is not found under
    // git.example.com.
    EXPECT_EQ(read("git.example.com"), std::nullopt);

    // The environment stands in for the GitHub host's item, for no other host.
    ASSERT_TRUE(c.store_git_credential("github.com", "stored_secret").ok());
    ::setenv("GITHUB_TOKEN", "env_secret", 1);
    // The environment wins even though an item is stored for github.com.
    EXPECT_EQ(read("github.com"), "env_secret");
    ::unsetenv("GITHUB_TOKEN");
    // With the variable gone the stored token shows again, so the override left the item
    // unchanged.
    EXPECT_EQ(read("github.com"), "stored_secret");

    // The source the git commands use reaches the same daemon.
    const auto source = daemon_credential_source();
    auto asked = source("git.example.com:8443");
    ASSERT_TRUE(asked.ok());
    EXPECT_EQ(*asked, "second_secret");

    ASSERT_TRUE(c.delete_git_credential("git.example.com:8443").ok());
    // Deleting an item that is already gone succeeds as well, so a caller need not check first.
    ASSERT_TRUE(c.delete_git_credential("git.example.com:8443").ok());
    ASSERT_TRUE(c.delete_git_credential("github.com").ok());
    EXPECT_EQ(read("git.example.com:8443"), std::nullopt);
    EXPECT_EQ(read("github.com"), std::nullopt);

    // The two stores for this host, first_secret and second_secret, give the count; the store for
    // github.com does not match the text.
    EXPECT_EQ(m_log->count("INFO tarvic_daemon::server: Stored credential for host: "
                           "git.example.com:8443"),
              2u);
    // The second delete had nothing to remove but is logged like the first, hence two.
    EXPECT_EQ(m_log->count("INFO tarvic_daemon::server: Deleted credential for host: "
                           "git.example.com:8443"),
              2u);
    for (const char* secret : {"first_secret", "second_secret", "stored_secret", "env_secret"}) {
        EXPECT_EQ(log_text().find(secret), std::string::npos) << secret;
    }
}

TEST_F(CredentialsTest, TheSourceReportsAFailedRequestAsSuch) {
    if (in_secret_service_session()) GTEST_SKIP() << "needs a process without a Secret Service";
    // The fixture's daemon accepts the connection, so the error has to name Step::Request;
    // Step::Connect would mean that it was never reached.
    auto asked = daemon_credential_source()("gitlab.com");
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error().step, git::credential_lookup::DaemonFailure::Step::Request);
    EXPECT_TRUE(asked.error().message.starts_with("daemon returned error: Failed to read"));
}

}  // namespace
}  // namespace tarvic::daemon

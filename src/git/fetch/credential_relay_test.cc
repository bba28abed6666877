// The daemon's credential answers: environment first, keychain second, the fixed texts and log
// lines, and no token in any log line. The SecretService tests run inside a private D-Bus session.
#include "git/fetch/credential_relay.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <vector>

#include "base/log.h"
#include "tests/support/secret_service.h"

namespace tarvic::git {
namespace {

using platform::MapEnvironment;

// Checks the relay's answers together with the log lines they cause. The fixture installs a sink
// that keeps each line as "LEVEL target message", and the tests compare that list with what they
// expect. The two tests need opposite surroundings, one a process without a session bus and the
// other a private secret service session, so each skips itself where the other runs.
class RecordingSink final : public log::Sink {
  public:
    void write(log::Level level, std::string_view target, std::string_view message) override {
        lines.push_back(std::string(log::level_name(level)) + " " + std::string(target) + " " +
                        std::string(message));
    }
    std::vector<std::string> lines;
};

class RelayTest : public ::testing::Test {
  protected:
    void SetUp() override { log::set_sink(sink); }
    // Takes this test's sink out again, so that later log lines do not land in its list.
    void TearDown() override { log::set_sink(nullptr); }

    bool any_line_contains(std::string_view text) const {
        for (const std::string& line : sink->lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

using tarvic::testing::in_secret_service_session;

TEST_F(RelayTest, KeychainFailuresBecomeErrorAnswers) {
    // The address set below replaces the session bus for the whole process and is not put back, so
    // this must not run inside the private session.
    if (in_secret_service_session()) GTEST_SKIP() << "needs a process without a session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvic-test-bus", 1);

    // GITHUB_TOKEN does not answer for gitlab.com, so the read goes on to the keychain and fails
    // there.
    auto read = relay::read_credential("gitlab.com", MapEnvironment{{"GITHUB_TOKEN", "env"}});
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().starts_with("Failed to read credential: Failed to get credential: "))
        << read.error();
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_TRUE(sink->lines[0].starts_with(
        "WARN tarvic_daemon::server Keychain read error for host gitlab.com: Failed to get "
        "credential: "))
        << sink->lines[0];

    // A token from the environment is answered without touching the keychain.
    EXPECT_EQ(*relay::read_credential("github.com", MapEnvironment{{"GITHUB_TOKEN", "env"}}),
              "env");

    auto stored = relay::store_credential("github.com", "ghp_never_shown");
    ASSERT_FALSE(stored.ok());
    // The text appears twice because the relay puts its prefix before an auth error that begins
    // with the same words.
    EXPECT_TRUE(
        stored.error().starts_with("Failed to store credential: Failed to store credential: "))
        << stored.error();
    EXPECT_EQ(stored.error().find("ghp_never_shown"), std::string::npos);
    auto deleted = relay::delete_credential("github.com");
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(
        deleted.error().starts_with("Failed to delete credential: Failed to delete credential: "))
        << deleted.error();
    // Still the one WARN line of the gitlab.com read: the environment's answer and the failed
    // store and delete log nothing.
    EXPECT_EQ(sink->lines.size(), 1u);
    EXPECT_FALSE(any_line_contains("ghp_never_shown"));
}

TEST_F(RelayTest, SecretServiceStoreReadDelete) {
    if (!in_secret_service_session()) {
        GTEST_SKIP() << "runs inside tests/support/with_secret_service.sh (ctest: "
                        "git.secret_service)";
    }
    const MapEnvironment no_env;
    EXPECT_EQ(*relay::read_credential("github.com", no_env), std::nullopt);
    ASSERT_TRUE(relay::store_credential("github.com", "ghp_relay_secret").ok());
    EXPECT_EQ(*relay::read_credential("github.com", no_env), "ghp_relay_secret");
    // With "ghp_relay_secret" stored for the same host, the variable still wins.
    EXPECT_EQ(*relay::read_credential("github.com", MapEnvironment{{"GITHUB_TOKEN", "env"}}),
              "env");
    // Neither the variable nor the token stored for github.com leaks over to another host.
    EXPECT_EQ(*relay::read_credential("gitlab.com", MapEnvironment{{"GITHUB_TOKEN", "env"}}),
              std::nullopt);
    ASSERT_TRUE(relay::delete_credential("github.com").ok());
    // The item is already gone, yet deleting again succeeds and logs a line of its own, hence two
    // "Deleted" lines below.
    ASSERT_TRUE(relay::delete_credential("github.com").ok());
    EXPECT_EQ(*relay::read_credential("github.com", no_env), std::nullopt);
    // The five reads above leave no line, as a read logs only when the keychain fails.
    EXPECT_EQ(sink->lines, (std::vector<std::string>{
                               "INFO tarvic_daemon::server Stored credential for host: github.com",
                               "INFO tarvic_daemon::server Deleted credential for host: github.com",
                               "INFO tarvic_daemon::server Deleted credential for host: github.com",
                           }));
    EXPECT_FALSE(any_line_contains("ghp_relay_secret"));
}

}  // namespace
}  // namespace tarvic::git

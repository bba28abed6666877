// Tokens from the environment and the Secret Service, remote hosts, and the credentials callback
// with its attempt limit against a real smart-HTTP server. The SecretService tests run inside a
// private D-Bus session with its own keyring (tests/support/with_secret_service.sh).
#include "git/fetch/auth.h"

#include <git2.h>
#include <git2/sys/credential.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "git/fetch/fetch.h"
#include "git/fetch/remote.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "tests/support/git_http_server.h"
#include "tests/support/secret_service.h"

namespace tarvic::git {
namespace {

using platform::MapEnvironment;
using testing::Sandbox;

using tarvic::testing::in_secret_service_session;

// A macro rather than a helper function because GTEST_SKIP returns from the function it is written
// in: inside a helper it would leave only the helper, and the test would go on to use the
// keychain. It therefore comes first in a test body, before any keychain call.
#define REQUIRE_SECRET_SERVICE()                                                    \
    if (!in_secret_service_session()) {                                             \
        GTEST_SKIP() << "runs inside tests/support/with_secret_service.sh (ctest: " \
                        "git.secret_service)";                                      \
    }

TEST(ExtractHostFromUrl, ByPrefix) {
    struct Case {
        std::string url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"https://github.com/owner/repo.git", "github.com"},
        {"https://user:pw@github.com/owner/repo.git", "github.com"},
        {"https://github.com", "github.com"},
        {"https://github.com:8443/x", "github.com:8443"},
        {"http://example.com/x", "example.com"},
        {"http://", ""},
        {"git@github.com:owner/repo.git", "github.com"},
        {"git@github.com", "github.com"},
        {"ssh://git@github.com:2222/owner/repo.git", "github.com:2222"},
        {"ssh://host/path", "host"},
        {"HTTPS://github.com/owner/repo", std::nullopt},
        {"file:///srv/repo.git", std::nullopt},
        {"/srv/repo.git", std::nullopt},
        {"git", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(auth::extract_host_from_url(c.url), c.host) << c.url;
}

TEST(EnvCredentialForHost, OnlyTheGithubHostWithANonEmptyToken) {
    struct Case {
        std::optional<std::string> variable;
        std::string host;
        std::optional<std::string> token;
    };
    // The bytes 0xff and 0xfe never occur in UTF-8, so that row stands for a variable that is set
    // but unreadable as text. "GitHub.com" and "github.com:443" show that the host is compared
    // byte for byte: neither letter case nor the default https port is normalised.
    const Case cases[] = {
        {"ghp_env", "github.com", "ghp_env"},       {"", "github.com", std::nullopt},
        {std::nullopt, "github.com", std::nullopt}, {"\xff\xfe", "github.com", std::nullopt},
        {"ghp_env", "GitHub.com", std::nullopt},    {"ghp_env", "github.com:443", std::nullopt},
        {"ghp_env", "gitlab.com", std::nullopt},
    };
    for (const Case& c : cases) {
        // A new environment for each row keeps one row's variable from reaching the next. A row
        // with no variable leaves it unset, which is a different case from the row that sets it to
        // "".
        MapEnvironment env;
        if (c.variable) env.set("GITHUB_TOKEN", *c.variable);
        EXPECT_EQ(auth::env_credential_for_host(c.host, env), c.token) << c.host;
    }
}

// The variable is put in two places for each row: in the map given to env_credential_for_host, and
// in the process environment, since GitRemote::from_url takes no environment argument.
TEST(GithubHost, TheTestWebAddressMovesNoHost) {
    // The loopback hosts a test points the web address at; none of them stands for GitHub.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "127.0.0.1:8123"},
        {"http://127.0.0.1:8123", "127.0.0.1:8123"},
        {"http://localhost:9/x", "localhost:9"},
        {"http://[::1]:7", "[::1]:7"},
        {"http://[::1]", "[::1]"},
        {"https://127.0.0.1:8123", "127.0.0.1:8123"},
    };
    const char* saved = std::getenv("TARVIC_GITHUB_WEB_URL");
    // Copied before the loop because the pointer getenv returns may be invalidated by the setenv
    // and unsetenv calls that follow.
    const std::optional<std::string> restore =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    for (const auto& [variable, loopback] : cases) {
        const std::string label = variable.value_or("(unset)");
        MapEnvironment env{{"GITHUB_TOKEN", "ghp_env"}};
        if (variable) env.set("TARVIC_GITHUB_WEB_URL", *variable);
        EXPECT_EQ(auth::env_credential_for_host("github.com", env), "ghp_env") << label;
        EXPECT_EQ(auth::env_credential_for_host(loopback, env), std::nullopt) << label;

        if (variable) {
            ::setenv("TARVIC_GITHUB_WEB_URL", variable->c_str(), 1);
        } else {
            ::unsetenv("TARVIC_GITHUB_WEB_URL");
        }
        EXPECT_TRUE(GitRemote::from_url("https://github.com/owner/repo.git")->is_github) << label;
        EXPECT_FALSE(GitRemote::from_url("http://" + loopback + "/owner/repo.git")->is_github)
            << label;
    }
    // The checks in the loop are EXPECTs, which go on after a failure, so this point is still
    // reached and later tests in the process see the value they would have seen. A variable that
    // was unset at the start is unset again, not left empty.
    if (restore) {
        ::setenv("TARVIC_GITHUB_WEB_URL", restore->c_str(), 1);
    } else {
        ::unsetenv("TARVIC_GITHUB_WEB_URL");
    }
}

// One credential request of the callback; the credential's user name, or the error text.
std::string request(auth::CredentialsCallback& callback, unsigned allowed,
                    const char* user_from_url = nullptr) {
    git_credential* credential = nullptr;
    const int code =
        callback.acquire(&credential, "https://example.com/x.git", user_from_url, allowed);
    if (code != 0) {
        // Read straight after the failing call, since libgit2 keeps only the last error of the
        // thread and a later call may replace it.
        const git_error* error = git_error_last();
        return "error " + std::to_string(code) + "/" + std::to_string(error->klass) + ": " +
               error->message;
    }
    // The type comes first as its number, then the user name if the credential carries one: "2
    // git" is an SSH key for user git, "8" a default credential, which has no user. The name
    // belongs to the credential, so it is copied into the answer before the credential is freed.
    std::string answer = std::to_string(static_cast<unsigned>(credential->credtype));
    if (git_credential_has_username(credential)) {
        answer += " " + std::string(git_credential_get_username(credential));
    }
    git_credential_free(credential);
    return answer;
}

TEST(CredentialsCallback, AnswersByAllowedTypes) {
    // libgit2 reads HOME once, when it starts: a sandbox first keeps it off the real one.
    Sandbox sandbox;
    ensure_initialized();
    const unsigned ssh = GIT_CREDENTIAL_SSH_KEY;
    const unsigned userpass = GIT_CREDENTIAL_USERPASS_PLAINTEXT;
    const unsigned fallback = GIT_CREDENTIAL_DEFAULT;
    auth::CredentialsCallback with_token(std::string("ghp_token"));
    // Both kinds are allowed and a token is there, yet the SSH key is preferred. The URL named no
    // user, so "git" is used; the next request passes "deploy" and gets that instead.
    EXPECT_EQ(request(with_token, ssh | userpass), "2 git");
    EXPECT_EQ(request(with_token, ssh, "deploy"), "2 deploy");
    EXPECT_EQ(request(with_token, userpass | fallback), "1 x-access-token");
    EXPECT_EQ(request(with_token, fallback), "8");
    // Every request so far counted towards the limit, whatever kind of credential answered it. The
    // next one is refused although the token would fit, and so is the one after: the count does
    // not start again after a refusal.
    EXPECT_EQ(with_token.attempts(), 4u);
    EXPECT_EQ(request(with_token, userpass),
              "error -16/0: authentication failed after multiple attempts");
    EXPECT_EQ(request(with_token, userpass),
              "error -16/0: authentication failed after multiple attempts");

    // The count belongs to the object, so this one starts at zero. Without a token a request for
    // user and password alone has no answer, but one that also allows the default credential falls
    // through to it.
    auth::CredentialsCallback without_token(std::nullopt);
    EXPECT_EQ(request(without_token, userpass), "error -16/0: no credentials available");
    EXPECT_EQ(request(without_token, userpass | fallback), "8");
}

// Lays out a bare clone, app.git, in the folder to be served, and an empty repository in `dir` to
// fetch into. The remote is added by each test, as its URL comes from the server that test starts.
// That server is a local of the test body, so it is gone before the sandbox holding its folder is.
class AttemptLimitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        served = sandbox / "served";
        std::filesystem::create_directories(served);
        const auto source = sandbox.make_repository("source");
        sandbox.git(served,
                    "clone -q --bare " + testing::shell_quote(source.string()) + " app.git");
        dir = sandbox / "work";
        std::filesystem::create_directories(dir);
        sandbox.git(dir, "init -q -b main");
    }

    Sandbox sandbox;
    std::filesystem::path served;
    std::filesystem::path dir;
};

// Each rejection makes libgit2 ask the callback again. Four requests are answered with the wrong
// token and reach the server; the fifth fails inside the callback, so the server never sees a
// fifth offer.
TEST_F(AttemptLimitTest, AServerRejectingEveryOfferSeesFourAndTheFetchNeedsAuth) {
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served, "x-access-token",
                                          "right-token");
    ASSERT_TRUE(server.started());
    sandbox.git(dir, "remote add origin " + server.url("app.git"));
    auto fetched = fetch::fetch_branch(*repo::open(dir), "origin", "main", std::string("wrong"));
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), GitRemoteError::auth_required());
    const auto stats = server.stats();
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->credentialed, auth::CredentialsCallback::MAX_ATTEMPTS);
    // Equal counts mean that no request got through, with or without credentials.
    EXPECT_EQ(stats->rejected, stats->requests);
}

TEST_F(AttemptLimitTest, WithoutATokenNothingIsOffered) {
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served, "x-access-token",
                                          "right-token");
    ASSERT_TRUE(server.started());
    sandbox.git(dir, "remote add origin " + server.url("app.git"));
    // With no token the callback has nothing for a user and password request and fails at the
    // first one. The caller gets the same auth_required as after four rejected offers; only the
    // server's count tells the two apart.
    auto fetched = fetch::fetch_branch(*repo::open(dir), "origin", "main", std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), GitRemoteError::auth_required());
    EXPECT_EQ(server.stats()->credentialed, 0u);
}

TEST(Keychain, WithoutASecretServiceEveryOperationFails) {
    if (in_secret_service_session()) GTEST_SKIP() << "needs a process without a session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvic-test-bus", 1);
    // The host is not empty, so the entry itself can be made and each error carries the prefix of
    // its own operation rather than "Failed to create keyring entry".
    auto got = auth::get_credential("github.com");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("Failed to get credential: ")) << got.error();
    auto stored = auth::store_credential("github.com", "ghp_secret_value");
    ASSERT_FALSE(stored.ok());
    EXPECT_TRUE(stored.error().starts_with("Failed to store credential: ")) << stored.error();
    // The error text is built while the token is at hand, so this holds it to the rule that a
    // token never appears in one.
    EXPECT_EQ(stored.error().find("ghp_secret_value"), std::string::npos);
    auto deleted = auth::delete_credential("github.com");
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.error().starts_with("Failed to delete credential: ")) << deleted.error();

    // The environment still serves the GitHub host; the failure reads as no token.
    EXPECT_EQ(auth::get_credential_for_host("github.com", MapEnvironment{}), std::nullopt);
    EXPECT_EQ(auth::get_credential_for_host("github.com", MapEnvironment{{"GITHUB_TOKEN", "t"}}),
              "t");
}

TEST(Keychain, AnEmptyHostNamesNoEntry) {
    EXPECT_EQ(auth::get_credential("").error(),
              "Failed to create keyring entry: account must not be empty");
    EXPECT_EQ(auth::store_credential("", "t").error(),
              "Failed to create keyring entry: account must not be empty");
    EXPECT_EQ(auth::delete_credential("").error(),
              "Failed to create keyring entry: account must not be empty");
}

TEST(SecretServiceAuth, StoreReadReplaceDelete) {
    REQUIRE_SECRET_SERVICE();
    // The star opens the Result, leaving the optional: a missing item is a success holding none,
    // not an error. This also needs a keyring with no github.com item at the start, so another
    // test that stores one has to delete it.
    EXPECT_EQ(*auth::get_credential("github.com"), std::nullopt);
    ASSERT_TRUE(auth::store_credential("github.com", "ghp_first").ok());
    ASSERT_TRUE(auth::store_credential("git.example.com:8443", "other").ok());
    EXPECT_EQ(*auth::get_credential("github.com"), "ghp_first");
    ASSERT_TRUE(auth::store_credential("github.com", "ghp_second").ok());
    EXPECT_EQ(*auth::get_credential("github.com"), "ghp_second");
    // Replacing github.com's token leaves the other host's item alone, and the port is part of the
    // account name it is found by.
    EXPECT_EQ(*auth::get_credential("git.example.com:8443"), "other");
    ASSERT_TRUE(auth::delete_credential("github.com").ok());
    EXPECT_EQ(*auth::get_credential("github.com"), std::nullopt);
    // Deleting what is not there is done too.
    EXPECT_TRUE(auth::delete_credential("github.com").ok());
    EXPECT_EQ(*auth::get_credential("git.example.com:8443"), "other");
}

TEST(SecretServiceAuth, TheEnvironmentWinsForTheGithubHostOnly) {
    REQUIRE_SECRET_SERVICE();
    ASSERT_TRUE(auth::store_credential("github.com", "from-keychain").ok());
    ASSERT_TRUE(auth::store_credential("gitlab.com", "gitlab-keychain").ok());
    const MapEnvironment env{{"GITHUB_TOKEN", "from-env"}};
    EXPECT_EQ(auth::get_credential_for_host("github.com", env), "from-env");
    EXPECT_EQ(auth::get_credential_for_host("gitlab.com", env), "gitlab-keychain");
    // A variable that is set but empty counts as no token, so the look-up goes on to the keychain
    // instead of stopping with an empty one.
    EXPECT_EQ(auth::get_credential_for_host("github.com", MapEnvironment{{"GITHUB_TOKEN", ""}}),
              "from-keychain");
    EXPECT_EQ(auth::get_credential_for_host("nowhere.example", env), std::nullopt);
    // The items live in the session's keyring, not in this process, and would otherwise still be
    // there for a later test that expects none.
    ASSERT_TRUE(auth::delete_credential("github.com").ok());
    ASSERT_TRUE(auth::delete_credential("gitlab.com").ok());
}

}  // namespace
}  // namespace tarvic::git

// Device-flow sign-in against the fake GitHub: the start answer and its failures, every poll
// outcome, and (inside a private Secret Service) the granted token stored in the keychain.
#include <stdlib.h>

#include "git/fetch/auth.h"
#include "git/github/fake_fixture.h"

namespace tarvic::git::github {
namespace {

using provider::DeviceFlowStatus;
using K = DeviceFlowStatus::Kind;

// The tests script the two sign-in endpoints on the fake server and call the provider once per
// scripted reply. Start and poll outcomes need no keychain, because none of those replies is a
// complete grant. The last two tests do reach credential storage, and an environment variable
// decides which of them runs: one needs a working Secret Service, the other needs there to be
// none. This is the path for the device code request.
constexpr const char* CODE = "/login/device/code";
constexpr const char* TOKEN = "/login/oauth/access_token";

TEST_F(FakeGitHubTest, DeviceFlowStartAndItsFailures) {
    // The three replies answer three start calls in order: a complete one with an unknown extra
    // field, an HTML 404, and one whose expires_in is a string and so counts as mistyped.
    fake.on("POST", CODE,
            {{200,
              R"({"device_code":"dc","user_code":"AB-12","verification_uri":"https://v",
                                     "expires_in":900,"interval":5,"extra":1})",
              {}},
             {404, "<html>missing</html>", {}},
             {200,
              R"({"device_code":"dc","user_code":"u","verification_uri":"v",
                                     "expires_in":"900","interval":5})",
              {}}});
    auto started = github->start_device_flow();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started->device_code, "dc");
    EXPECT_EQ(started->user_code, "AB-12");
    EXPECT_EQ(started->verification_uri, "https://v");
    EXPECT_EQ(started->expires_in, 900u);
    EXPECT_EQ(started->interval, 5u);
    const auto seen = fake.requests();
    EXPECT_EQ(seen[0].body, "client_id=Qx7TmdpWa9Ke3RbLcZ0n&scope=repo%20workflow");
    EXPECT_EQ(seen[0].accept, "application/json");
    // Sign-in happens before any token exists, so the request must carry no Authorization header.
    EXPECT_EQ(seen[0].authorization, "");

    EXPECT_EQ(github->start_device_flow().error(),
              "GitHub returned error 404 Not Found: <html>missing</html>");
    EXPECT_TRUE(
        github->start_device_flow().error().starts_with("Failed to parse device code response: "));
    // From here on there is no server, which turns the fourth call into a transfer failure.
    point_at(::tarvic::testing::closed_loopback_base());
    EXPECT_TRUE(github->start_device_flow().error().starts_with(
        "Failed to request device code: Couldn't connect"));
}

TEST_F(FakeGitHubTest, DeviceFlowPollOutcomes) {
    // Each row holds a reply, the expected kind and the expected message. The rows cover both
    // codes that keep polling, one error sent with status 400, the fixed text for a denial, a
    // description that is used, a null one that falls back to the code, and bodies that fit no
    // known shape.
    const std::vector<std::tuple<Reply, K, std::string>> cases = {
        {{200, R"({"error":"authorization_pending"})", {}}, K::Pending, ""},
        {{200, R"({"error":"slow_down","interval":10})", {}}, K::Pending, ""},
        {{400, R"({"error":"expired_token","error_description":"gone"})", {}}, K::Expired, ""},
        {{200, R"({"error":"access_denied"})", {}}, K::Failed, "User denied authorization"},
        {{200, R"({"error":"incorrect_client","error_description":"Bad client"})", {}},
         K::Failed,
         "Bad client"},
        {{200, R"({"error":"unsupported_grant_type","error_description":null})", {}},
         K::Failed,
         "unsupported_grant_type"},
        {{200, "<html>", {}}, K::Failed, "Unexpected response: <html>"},
        // A token answer without its scope matches no record; the token is never echoed.
        {{200, R"({"access_token":"gho_secret","token_type":"bearer"})", {}},
         K::Failed,
         R"(Unexpected response: {"access_token":"<redacted>","token_type":"bearer"})"},
    };
    for (const auto& [reply, kind, message] : cases) {
        // Replaces the reply of the previous row, so each poll meets its own case.
        fake.on("POST", TOKEN, {reply});
        const DeviceFlowStatus status = github->poll_device_flow("dc");
        EXPECT_EQ(status.kind, kind) << reply.body;
        // For the last row this also proves that the token is blanked out in the message.
        EXPECT_EQ(status.message, message);
    }
    // The colons of the grant type must be encoded, so "urn:ietf" arrives as "urn%3Aietf".
    EXPECT_EQ(
        fake.requests().back().body,
        "client_id=Qx7TmdpWa9Ke3RbLcZ0n&device_code=dc&grant_type=urn%3Aietf%3Aparams%3Aoauth%"
        "3Agrant-type%3Adevice_code");
    point_at(::tarvic::testing::closed_loopback_base());
    const DeviceFlowStatus offline = github->poll_device_flow("dc");
    EXPECT_EQ(offline.kind, K::Failed);
    EXPECT_TRUE(offline.message.starts_with("Network error: Couldn't connect")) << offline.message;
}

TEST_F(FakeGitHubTest, SecretServiceGrantedTokenStored) {
    // The test writes to and deletes from the real credential store of its session, so it runs
    // only where a private one has been set up.
    if (std::getenv("TARVIC_TEST_SECRET_SERVICE") == nullptr) {
        GTEST_SKIP()
            << "runs inside tests/support/with_secret_service.sh (ctest: git.secret_service)";
    }
    fake.on("POST", TOKEN,
            {{200, R"({"error":"authorization_pending"})", {}},
             {200, R"({"access_token":"gho_granted","token_type":"bearer","scope":"repo"})", {}}});
    EXPECT_EQ(github->poll_device_flow("dc").kind, K::Pending);
    // The first dereference opens the Result and the comparison is on the optional inside: the
    // lookup itself works, but a pending poll has stored nothing.
    EXPECT_EQ(*auth::get_credential("github.com"), std::nullopt);
    const DeviceFlowStatus done = github->poll_device_flow("dc");
    EXPECT_EQ(done.kind, K::Complete);
    // The message of a completed sign-in is empty, so the token is not leaked through it.
    EXPECT_EQ(done.message, "");
    EXPECT_EQ(*auth::get_credential("github.com"), "gho_granted");
    // Removes the entry so that a later run in the same session again starts without a credential.
    ASSERT_TRUE(auth::delete_credential("github.com").ok());
}

// The mirror case of the test above: the grant is valid, but the session bus address is set to a
// path that does not exist, so storing must fail.
TEST_F(FakeGitHubTest, GrantedTokenWithoutAKeychainFailsToStore) {
    if (std::getenv("TARVIC_TEST_SECRET_SERVICE") != nullptr)
        GTEST_SKIP() << "needs no session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvic-test-bus", 1);
    fake.on("POST", TOKEN,
            {{200, R"({"access_token":"gho_granted","token_type":"bearer","scope":"repo"})", {}}});
    const DeviceFlowStatus status = github->poll_device_flow("dc");
    EXPECT_EQ(status.kind, K::Failed);
    EXPECT_TRUE(status.message.starts_with("Failed to store credentials: ")) << status.message;
    // The failure text may explain the storage problem but must not contain the token.
    EXPECT_EQ(status.message.find("gho_granted"), std::string::npos);
}

}  // namespace
}  // namespace tarvic::git::github

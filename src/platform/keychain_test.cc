// Items of the Secret Service by service and account. The SecretService tests run inside a
// private D-Bus session with its own keyring (tests/support/with_secret_service.sh); the others
// need no session.
#include "platform/keychain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "tests/support/secret_service.h"

namespace tarvic::platform::keychain {
namespace {

using testing::in_secret_service_session;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: it has to
// expand in the test's own body to end the test.
#define REQUIRE_SECRET_SERVICE()                                                    \
    if (!in_secret_service_session()) {                                             \
        GTEST_SKIP() << "runs inside tests/support/with_secret_service.sh (ctest: " \
                        "platform.secret_service)";                                 \
    }

// Takes the value without checking the result, so it is meant for accounts that Entry::open
// accepts. Tests of refused names call Entry::open themselves.
Entry entry(std::string_view account) {
    return std::move(Entry::open("com.tarvic.app", account)).value();
}

// What `secret-tool` (another Secret Service client) prints for the item, or "(none)".
std::string looked_up_by_secret_tool(const std::string& account) {
    const std::string command =
        "secret-tool lookup service com.tarvic.app account '" + account + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        // The exit status decides, not the output: a lookup that fails gives "(none)", while an
        // item with an empty secret would give "".
        if (::pclose(pipe) != 0) return "(none)";
    }
    return out;
}

TEST(KeychainEntry, RefusesNamesTheServiceCannotCarry) {
    EXPECT_EQ(Entry::open("com.tarvic.app", "").error(), "account must not be empty");
    EXPECT_EQ(Entry::open("", "github.com").error(), "service must not be empty");
    // The length of 3 is needed to get the NUL byte into the string; built from the literal alone
    // it would end after "a".
    EXPECT_EQ(Entry::open("com.tarvic.app", std::string("a\0b", 3)).error(),
              "account must not contain a NUL byte");
    // The byte 0xff occurs nowhere in valid UTF-8.
    EXPECT_EQ(Entry::open("com.tarvic.app", "\xff").error(), "account must be UTF-8 text");
    EXPECT_TRUE(Entry::open("com.tarvic.app", "github.com").ok());
}

TEST(KeychainEntry, WithoutASecretServiceEveryOperationFails) {
    // Inside the session a Secret Service answers, so the failures expected below would not come.
    // The new bus address also stays set for the rest of the process.
    if (in_secret_service_session()) GTEST_SKIP() << "needs a process without a session bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvic-test-bus", 1);
    // Opening an entry only checks and stores the names, so it succeeds without a bus; the
    // operations are what fail.
    const Entry item = entry("github.com");
    auto got = item.get_password();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, KeychainError::Kind::Failure);
    EXPECT_FALSE(got.error().description.empty());
    auto set = item.set_password("secret");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error().kind, KeychainError::Kind::Failure);
    auto deleted = item.delete_credential();
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error().kind, KeychainError::Kind::Failure);
}

// libsecret is loaded on the first operation; a library that cannot be loaded is named in the
// failure every operation then reports.
TEST(KeychainEntry, LibraryLoadedOnDemand) {
    // Needs libsecret installed, though no session: the library is loaded and its functions looked
    // up, but none is called.
    EXPECT_EQ(library_failure("libsecret-1.so.0"), std::nullopt);
    const auto missing = library_failure("libtarvic-no-such-library.so.0");
    ASSERT_TRUE(missing.has_value());
    // rfind from position 0 can match only at the start, so this compares the prefix and leaves
    // open the loader's own reason after it.
    EXPECT_EQ(missing->rfind("the Secret Service client library (libtarvic-no-such-library.so.0) "
                             "could not be loaded: ",
                             0),
              0u)
        << *missing;
    // The C library loads but has no secret_password_lookup_sync, which leads to load_api's other
    // failure: a library that is there but lacks a function.
    const auto not_libsecret = library_failure("libc.so.6");
    ASSERT_TRUE(not_libsecret.has_value());
    EXPECT_EQ(*not_libsecret,
              "the Secret Service client library (libc.so.6) lacks a function this program calls");
}

TEST(SecretServiceKeychain, SetGetReplaceDelete) {
    REQUIRE_SECRET_SERVICE();
    const Entry item = entry("github.com");
    // Expects a keyring that does not hold this item yet. Reading and deleting both report
    // NoEntry, not Failure, when the service answers but finds nothing.
    EXPECT_EQ(item.get_password().error().kind, KeychainError::Kind::NoEntry);
    EXPECT_EQ(item.delete_credential().error().kind, KeychainError::Kind::NoEntry);
    ASSERT_TRUE(item.set_password("first").ok());
    EXPECT_EQ(*item.get_password(), "first");
    ASSERT_TRUE(item.set_password("second").ok());
    // The second store has the same two attributes, so it replaces the secret instead of adding an
    // item beside the first.
    EXPECT_EQ(*item.get_password(), "second");
    // One item per service and account: deleting it once leaves nothing.
    ASSERT_TRUE(item.delete_credential().ok());
    EXPECT_EQ(item.get_password().error().kind, KeychainError::Kind::NoEntry);
}

TEST(SecretServiceKeychain, SharedWithOtherClientsByAttributes) {
    REQUIRE_SECRET_SERVICE();
    ASSERT_TRUE(entry("git.example.com").set_password("ours").ok());
    EXPECT_EQ(looked_up_by_secret_tool("git.example.com"), "ours");
    // printf adds no newline, so the stored secret is exactly "theirs". The item comes from
    // another client and under another label; only its service and account match.
    ASSERT_EQ(std::system("printf theirs | secret-tool store --label=other service com.tarvic.app "
                          "account other.example.com"),
              0);
    // Found although another program stored it, because the schema is declared with
    // SECRET_SCHEMA_DONT_MATCH_NAME.
    EXPECT_EQ(*entry("other.example.com").get_password(), "theirs");
    // Accounts and services do not mix.
    EXPECT_EQ(entry("example.com").get_password().error().kind, KeychainError::Kind::NoEntry);
    // The account exists, but under another service: both attributes must match.
    EXPECT_EQ(std::move(Entry::open("other.service", "git.example.com"))
                  .value()
                  .get_password()
                  .error()
                  .kind,
              KeychainError::Kind::NoEntry);
    ASSERT_TRUE(entry("git.example.com").delete_credential().ok());
    EXPECT_EQ(looked_up_by_secret_tool("git.example.com"), "(none)");
    // Removes the item secret-tool stored, so neither of the test's items stays in the session's
    // keyring.
    ASSERT_TRUE(entry("other.example.com").delete_credential().ok());
}

}  // namespace
}  // namespace tarvic::platform::keychain

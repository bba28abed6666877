// The certificate authorities libgit2 reads at start, read on the first TLS session: TLS
// verification against a real TLS server on loopback, whose certificate the tests' own authority
// signed.
#include "git/tls_certificates.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "git/handles.h"
#include "git/remote.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "tests/support/git_http_server.h"

namespace tarvic::git {
namespace {

// The server and its certificates, below the source tree (ctest names it in the environment).
std::filesystem::path tls_fixtures() {
    const char* source = std::getenv("TARVIC_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : ".") / "tests/support";
}

const std::string& test_authority() {
    static const std::string path = (tls_fixtures() / "tls/ca.pem").string();
    return path;
}

constexpr const char* SYSTEM_AUTHORITIES = "/etc/ssl/certs/ca-certificates.crt";

// A TLS server on loopback with a certificate for 127.0.0.1, answering every request 404.
class TlsCertificates : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_initialized();
        dir = sandbox.make_repository("work");
        ASSERT_TRUE(server.started());
        sandbox.git(dir, "remote add origin https://127.0.0.1:" + std::to_string(server.port()) +
                             "/app.git");
    }

    // The error of fetching from the server.
    std::string fetch_error() {
        auto fetched = remote::fetch_base_branch(*repo::open(dir), "main", std::nullopt);
        return fetched.ok() ? std::string("fetched") : fetched.error().debug_form();
    }

    Sandbox sandbox;
    std::filesystem::path dir;
    tarvic::testing::GitHttpServer server{std::vector<std::string>{
        (tls_fixtures() / "tls_server.py").string(), (tls_fixtures() / "tls/server.pem").string(),
        (tls_fixtures() / "tls/server.key").string()}};
};

// The fetch's error when the server's certificate is refused, and when the handshake passed.
constexpr const char* REFUSED =
    "Unknown { message: \"the SSL certificate is invalid: 0x08 - The certificate is not correctly "
    "signed by the trusted CA\" }";
constexpr const char* PASSED = "Unknown { message: \"unexpected http status code: 404\" }";

// First in the suite: its process has had no TLS session yet.
TEST_F(TlsCertificates, StartNotesTheSystemAuthoritiesAndTheFirstSessionStillRefusesAnUnknownOne) {
    ASSERT_TRUE(std::filesystem::exists(SYSTEM_AUTHORITIES));
    EXPECT_EQ(tls::deferred_certificate_files(), 1u);
    const std::string error = fetch_error();
    EXPECT_EQ(tls::deferred_certificate_files(), 0u);
    EXPECT_EQ(error, REFUSED);
}

TEST_F(TlsCertificates, ANotedFileIsParsedBeforeTheNextHandshakeAndOneReplacedIsDropped) {
    // Noted as at start: the system's authorities, then the tests' own, which replace them (the
    // chain they replace is freed before any session, and its note with it).
    tls::deferring_certificates([] {
        ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, SYSTEM_AUTHORITIES, nullptr), 0);
        ASSERT_EQ(
            git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, test_authority().c_str(), nullptr), 0);
    });
    EXPECT_EQ(tls::deferred_certificate_files(), 1u);
    const std::string trusted = fetch_error();
    EXPECT_EQ(tls::deferred_certificate_files(), 0u);
    EXPECT_EQ(trusted, PASSED);

    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, SYSTEM_AUTHORITIES, nullptr), 0);
    EXPECT_EQ(fetch_error(), REFUSED);
}

TEST_F(TlsCertificates, ASettingMadeAfterTheStartIsReadAtOnceAndApplies) {
    // A file that does not exist fails when it is set, as it did before.
    EXPECT_LT(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, (sandbox / "missing.pem").c_str(),
                               nullptr),
              0);
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, test_authority().c_str(), nullptr),
              0);
    EXPECT_EQ(tls::deferred_certificate_files(), 0u);
    const std::string trusted = fetch_error();
    EXPECT_EQ(trusted, PASSED);

    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, SYSTEM_AUTHORITIES, nullptr), 0);
    EXPECT_EQ(fetch_error(), REFUSED);
}

}  // namespace
}  // namespace tarvic::git

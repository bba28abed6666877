// The certificate authorities libgit2 reads at start, read on the first TLS session: TLS
// verification against a real TLS server on loopback.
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

// A TLS server on loopback with a certificate for 127.0.0.1 signed by the tests' own authority.
tarvic::testing::GitHttpServer start_tls_server() {
    return tarvic::testing::GitHttpServer(std::vector<std::string>{
        (tls_fixtures() / "tls_server.py").string(), (tls_fixtures() / "tls/server.pem").string(),
        (tls_fixtures() / "tls/server.key").string()});
}

// The error of fetching from the server through an origin of `dir`.
std::string fetch_error_from(Sandbox& sandbox, const std::filesystem::path& dir, int port) {
    sandbox.git(dir,
                "remote set-url origin https://127.0.0.1:" + std::to_string(port) + "/app.git");
    auto fetched = remote::fetch_base_branch(*repo::open(dir), "main", std::nullopt);
    return fetched.ok() ? std::string("fetched") : fetched.error().debug_form();
}

TEST(TlsCertificates, ReadOnTheFirstSessionWhichStillRefusesAnUnknownAuthority) {
    ensure_initialized();
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("work");
    sandbox.git(dir, "remote add origin https://127.0.0.1:9/app.git");
    auto server = start_tls_server();
    ASSERT_TRUE(server.started());

    const std::string error = fetch_error_from(sandbox, dir, server.port());
    // The system's authorities were parsed before the handshake, which none of them signed.
    EXPECT_EQ(tls::deferred_certificate_files(), 0u);
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST(TlsCertificates, ASettingMadeAfterTheStartIsReadAtOnceAndApplies) {
    ensure_initialized();
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("work");
    sandbox.git(dir, "remote add origin https://127.0.0.1:9/app.git");
    auto server = start_tls_server();
    ASSERT_TRUE(server.started());

    // A file that does not exist fails when it is set, as it did before.
    EXPECT_LT(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, (sandbox / "missing.pem").c_str(),
                               nullptr),
              0);
    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS,
                               (tls_fixtures() / "tls/ca.pem").c_str(), nullptr),
              0);
    const std::string trusted = fetch_error_from(sandbox, dir, server.port());
    // The handshake passed; the server answers every request "not found".
    EXPECT_EQ(trusted.find("certificate"), std::string::npos) << trusted;
    EXPECT_NE(trusted.find("404"), std::string::npos) << trusted;

    ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, "/etc/ssl/certs/ca-certificates.crt",
                               nullptr),
              0);
    const std::string refused = fetch_error_from(sandbox, dir, server.port());
    EXPECT_NE(refused.find("certificate"), std::string::npos) << refused;
}

}  // namespace
}  // namespace tarvic::git

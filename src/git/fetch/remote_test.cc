// Origin lookups and URL classification on real repositories, and fetching from origin through
// the smart-HTTP test server with a token.
#include "git/fetch/remote.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"
#include "tests/support/git_http_server.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

TEST(Remotes, WithoutOrigin) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_FALSE(remote::has_remote(*repo::open(dir), "origin"));
    EXPECT_EQ(remote::get_current_remote(dir), std::nullopt);
    EXPECT_EQ(remote::provider_host_for_repo(dir), std::nullopt);
    auto fetched = remote::fetch_branch(*repo::open(dir), "main", std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), GitRemoteError::no_remote());
    EXPECT_EQ(remote::get_current_remote(sandbox / "missing"), std::nullopt);
}

TEST(Remotes, ProviderHostOfOriginsUrl) {
    struct Case {
        std::string url;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {"git@github.com:owner/repo.git", "github.com"},
        {"https://github.com/owner/repo.git", "github.com"},
        {"https://user:secret@github.com/owner/repo.git", "github.com"},
        {"ssh://git@github.com/owner/repo.git", "github.com"},
        {"https://github.com:8443/owner/repo.git", std::nullopt},
        {"https://gitlab.com/owner/repo.git", std::nullopt},
        {"https://api.github.com/owner/repo.git", std::nullopt},
        {"/srv/git/repo.git", std::nullopt},
        {"ftp://github.com/owner/repo.git", std::nullopt},
    };
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "remote add origin placeholder");
    sandbox.git(dir, "remote add upstream /elsewhere");
    EXPECT_TRUE(remote::has_remote(*repo::open(dir), "upstream"));
    for (const Case& c : cases) {
        sandbox.git(dir, "remote set-url origin " + testing::shell_quote(c.url));
        const auto origin = remote::get_current_remote(dir);
        ASSERT_TRUE(origin.has_value()) << c.url;
        EXPECT_EQ(*origin, (config::GitRemoteConfig{"origin", c.url}));
        EXPECT_EQ(remote::provider_host_for_repo(dir), c.host) << c.url;
    }
}

TEST(Remotes, OriginAsConfiguredNotAsRewritten) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "remote add origin https://github.com/owner/repo.git");
    sandbox.git(dir, "config url.http://127.0.0.1:9/.insteadOf https://github.com/");
    const auto origin = remote::get_current_remote(dir);
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin->url, "https://github.com/owner/repo.git");
    EXPECT_EQ(remote::provider_host_for_repo(dir), "github.com");
}

TEST(GitRemoteFromUrl, KindAndGithub) {
    using config::RemoteType;
    struct Case {
        std::string url;
        RemoteType kind;
        bool is_github;
    };
    const Case cases[] = {
        {"git@github.com:owner/repo.git", RemoteType::Ssh, true},
        {"ssh://git@github.com:22/owner/repo.git", RemoteType::Ssh, false},
        {"https://x@github.com/owner/repo", RemoteType::Https, true},
        {"http://github.com/owner/repo", RemoteType::Https, true},
        {"https://github.com.evil.example/owner/repo", RemoteType::Https, false},
        {"https://GitHub.com/owner/repo", RemoteType::Https, false},
        {"file:///srv/repo.git", RemoteType::Local, false},
        {"/srv/repo.git", RemoteType::Local, false},
    };
    for (const Case& c : cases) {
        auto remote = GitRemote::from_url(c.url);
        ASSERT_TRUE(remote.ok()) << c.url;
        EXPECT_EQ(*remote, (GitRemote{c.url, c.is_github, c.kind})) << c.url;
    }
    EXPECT_EQ(GitRemote::from_url("ftp://github.com/x").error(),
              "Unrecognized remote URL scheme: ftp://github.com/x");
    EXPECT_EQ(GitRemote::from_url("").error(), "Unrecognized remote URL scheme: ");
}

TEST(FetchFromOrigin, OverSmartHttpWithTheToken) {
    Sandbox sandbox;
    const auto served = sandbox / "served";
    std::filesystem::create_directories(served);
    const auto source = sandbox.make_repository("source");
    sandbox.git(served, "clone -q --bare " + testing::shell_quote(source.string()) + " app.git");
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served, "x-access-token",
                                          "s3cret-token");
    ASSERT_TRUE(server.started());

    const auto dir = sandbox / "work";
    std::filesystem::create_directories(dir);
    sandbox.git(dir, "init -q -b main");
    sandbox.git(dir, "remote add origin " + server.url("app.git"));

    auto without = remote::fetch_base_branch(*repo::open(dir), "main", std::nullopt);
    ASSERT_FALSE(without.ok());
    EXPECT_EQ(without.error(), GitRemoteError::auth_required());

    auto fetched = remote::fetch_branch(*repo::open(dir), "main", std::string("s3cret-token"));
    ASSERT_TRUE(fetched.ok()) << fetched.error().debug_form();
    EXPECT_EQ(sandbox.rev(dir, "refs/remotes/origin/main"), sandbox.rev(source, "main"));
    const auto stats = server.stats();
    ASSERT_TRUE(stats.has_value());
    EXPECT_GE(stats->credentialed, 1u);
}

}  // namespace
}  // namespace tarvic::git

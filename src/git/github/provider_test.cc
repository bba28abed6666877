// Provider names, GitHub remote URLs, REST paths, base-address overrides, Link headers and the
// fallback compare page: pure text, no server.
#include "git/github/provider.h"

#include <gtest/gtest.h>

#include "git/github/http.h"
#include "git/github/rest.h"

namespace tarvic::git {
namespace {

using provider::parse_github_owner_repo;

// Three spellings cover the case folding; the refused name checks that the message keeps the
// capitals of the input.
TEST(ProviderName, GitHubInAnyCaseOthersRefusedAsTyped) {
    for (const char* text : {"github", "GitHub", "GITHUB"}) {
        EXPECT_TRUE(provider::provider_name_from_str(text).ok()) << text;
    }
    auto refused = provider::provider_name_from_str("GitLab");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Unknown provider: GitLab. Supported providers: [\"github\"]");
    EXPECT_EQ(provider::get_provider(provider::GitProviderName::GitHub)->host(), "github.com");
}

TEST(ParseGitHubOwnerRepo, RemoteUrlForms) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Pair>> cases = {
        {"https://github.com/octo/tools.git", Pair{{"octo", "tools"}}},
        {"https://user:pw@github.com/octo/tools.git", Pair{{"octo", "tools"}}},
        {"https://github.com/octo/tools.git.git", Pair{{"octo", "tools"}}},
        {"https://github.com/octo/tools/tree/main", Pair{{"octo", "tools/tree/main"}}},
        {"git@github.com:octo/tools.git", Pair{{"octo", "tools"}}},
        {"git@github.com:octo/tools", Pair{{"octo", "tools"}}},
        {"https://github.com/octo", std::nullopt},
        {"https://github.com/octo/", std::nullopt},
        {"http://github.com/octo/tools", std::nullopt},
        {"ssh://git@github.com/octo/tools", std::nullopt},
        {"https://GitHub.com/octo/tools", std::nullopt},
        {"https://github.com/octo/t@ols", std::nullopt},
        {"https://gitlab.com/octo/tools", std::nullopt},
        {"git@github.com:/tools", std::nullopt},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(parse_github_owner_repo(url), expected) << url;
}

// Each element of rest_path is one segment, so the slash inside "a b/c" is encoded as %2F and
// cannot start a new segment. rest_subpath takes a whole path instead: its slashes stay as
// separators and the text between them is encoded, with the two UTF-8 bytes of "é" giving %C3%A9.
TEST(RestPath, SegmentsEncodedDotSegmentsRefused) {
    EXPECT_EQ(*github::rest_path({"repos", "octo", "a b/c", "pulls"}),
              "/repos/octo/a%20b%2Fc/pulls");
    EXPECT_EQ(*github::rest_path({"repos", "o-1", "r_2.x~"}), "/repos/o-1/r_2.x~");
    EXPECT_EQ(*github::rest_subpath("docs/r\xC3\xA9sum\xC3\xA9.md"), "/docs/r%C3%A9sum%C3%A9.md");
    // A "." or ".." segment would be resolved away when the URL is normalised, and an empty one
    // leaves a double slash, so the request would address something other than what was asked for.
    for (const char* bad : {".", "..", ""}) {
        auto refused = github::rest_path({"repos", bad, "r"});
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error().text(), "invalid path segment: " + std::string(bad));
    }
    // The same rule holds in the middle of a subpath, where "docs//a" contains an empty segment.
    EXPECT_FALSE(github::rest_subpath("docs/../secret").ok());
    EXPECT_FALSE(github::rest_subpath("docs//a").ok());
}

// Loopback means the whole 127.x.x.x range, "localhost" and the bracketed "[::1]", with an
// optional numeric port and at most a trailing slash. The refused cases include hosts that merely
// begin with a loopback name, such as "localhost.evil.com", as well as a user part, a path,
// another scheme and a port that is not a number.
TEST(BaseUrl, OverriddenOnlyForLoopbackAddresses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://127.0.0.1:8080", true},      {"http://127.1.2.3", true},
        {"https://localhost:9/", true},       {"http://[::1]:4000", true},
        {"http://128.0.0.1", false},          {"http://localhost.evil.com", false},
        {"http://127.0.0.1.evil.com", false}, {"http://127.0.0.1:80/path", false},
        {"http://user@127.0.0.1", false},     {"ftp://127.0.0.1", false},
        {"http://127.0.0.1:port", false},     {"https://api.github.com", false},
    };
    for (const auto& [url, loopback] : cases)
        EXPECT_EQ(github::is_loopback_base(url), loopback) << url;

    // One override of each sort: the loopback address is taken, less its trailing slash, while the
    // other is passed over for the default address without an error.
    platform::MapEnvironment env{{"TARVIC_GITHUB_API_URL", "http://127.0.0.1:5000/"},
                                 {"TARVIC_GITHUB_WEB_URL", "https://example.com"}};
    EXPECT_EQ(github::api_base_url(env), "http://127.0.0.1:5000");
    EXPECT_EQ(github::web_base_url(env), "https://github.com");
    EXPECT_EQ(github::api_base_url(platform::MapEnvironment{}), "https://api.github.com");
}

// The relation decides, not the position: "next" is found both as the first entry and as the
// second. A header without it, or one that cannot be read as links, gives none, which ends the
// paging.
TEST(NextLink, FromLinkHeader) {
    EXPECT_EQ(github::next_link(R"(<https://api.github.com/user/repos?page=2>; rel="next", )"
                                R"(<https://api.github.com/user/repos?page=3>; rel="last")"),
              "https://api.github.com/user/repos?page=2");
    EXPECT_EQ(
        github::next_link(R"(<https://x/?page=1>; rel="prev", <https://x/?page=3>; rel="next")"),
        "https://x/?page=3");
    EXPECT_EQ(github::next_link(R"(<https://x/?page=1>; rel="first")"), std::nullopt);
    EXPECT_EQ(github::next_link("garbage"), std::nullopt);
}

// Unlike REST path segments, where "-" and "." stay as they are, this page's values are encoded
// with nothing kept: "-" becomes %2D, "." %2E, "_" %5F and "~" %7E. The first case also shows that
// an empty title and body add no parameters.
TEST(PrFallbackUrl, EveryByteButLettersAndDigitsEncoded) {
    const auto github = provider::get_provider(provider::GitProviderName::GitHub);
    EXPECT_EQ(github->pr_fallback_url("octo", "tools", "artifact/ab-12", "main", "", ""),
              "https://github.com/octo/tools/compare/main...artifact%2Fab%2D12?expand=1");
    EXPECT_EQ(github->pr_fallback_url("octo", "tools", "h", "release/1.0", "Fix \xC3\xA9 login",
                                      "Artifact-Id: x_1~"),
              "https://github.com/octo/tools/compare/release%2F1%2E0...h?expand=1"
              "&title=Fix%20%C3%A9%20login&body=Artifact%2DId%3A%20x%5F1%7E");
    // 599 has no standard reason phrase, so the number stands alone.
    EXPECT_EQ(github::http::status_text(404), "404 Not Found");
    EXPECT_EQ(github::http::status_text(599), "599");
}

}  // namespace
}  // namespace tarvic::git

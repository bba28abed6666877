// The name a fetch's error gives an origin elsewhere: its URL without the user information (the
// fetches themselves: local_origin_test.cc, and the end-to-end tests over smart HTTP).
#include "git/fetch.h"

#include <gtest/gtest.h>

#include <utility>

namespace tarvic::git {
namespace {

TEST(FetchUrl, WithoutUserInformation) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://user:secret@example.com/a/b.git", "https://example.com/a/b.git"},
        {"http://x-access-token@127.0.0.1:8080/app.git", "http://127.0.0.1:8080/app.git"},
        {"https://a@b@example.com", "https://example.com"},
        {"https://example.com/p@q.git", "https://example.com/p@q.git"},
        {"https://example.com?u=a@b", "https://example.com?u=a@b"},
        {"/srv/origin.git", "/srv/origin.git"},
    };
    for (const auto& [url, named] : cases) {
        EXPECT_EQ(fetch::without_user_information(url), named) << url;
    }
}

}  // namespace
}  // namespace tarvic::git

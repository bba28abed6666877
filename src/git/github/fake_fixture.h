// The fixture of the provider tests: a fake GitHub on loopback named by the test variables, and
// the provider under test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "git/github/provider.h"
#include "tests/support/fake_github.h"

namespace tarvic::git::github {

class FakeGitHubTest : public ::testing::Test {
  protected:
    using Reply = ::tarvic::testing::FakeGitHub::Reply;

    void SetUp() override {
        ASSERT_TRUE(fake.started());
        point_at(fake.base());
    }
    void TearDown() override {
        ::unsetenv("TARVIC_GITHUB_API_URL");
        ::unsetenv("TARVIC_GITHUB_WEB_URL");
    }
    static void point_at(const std::string& base) {
        ::setenv("TARVIC_GITHUB_API_URL", base.c_str(), 1);
        ::setenv("TARVIC_GITHUB_WEB_URL", base.c_str(), 1);
    }
    static Reply error_reply(int status, const std::string& message) {
        return {status,
                nlohmann::json{{"message", message}, {"documentation_url", "https://docs"}}.dump(),
                {}};
    }

    ::tarvic::testing::FakeGitHub fake;
    std::unique_ptr<provider::GitProvider> github =
        provider::get_provider(provider::GitProviderName::GitHub);
};

}  // namespace tarvic::git::github

// The command's token lookup: only a GitHub origin asks the daemon, and every daemon failure is one
// warning line and no token.
#include "git/fetch/credential_lookup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using credential_lookup::DaemonFailure;
using testing::Sandbox;

// Runs get_credential on a sandbox repository with a lambda in place of the daemon. A test picks
// the origin with `set_origin`, then `lookup` offers a ready answer and records in `asked` the
// hosts the lambda was called with. `asked` starts afresh on each lookup, while `warnings` gathers
// text over the whole test.
class LookupTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = sandbox.make_repository("app"); }

    void set_origin(const std::string& url) {
        // May fail because a repository can have no origin yet; removing it first lets a test
        // change origins, as git refuses to add a remote name that exists.
        sandbox.git(dir, "remote remove origin", /*may_fail=*/true);
        sandbox.git(dir, "remote add origin " + testing::shell_quote(url));
    }

    std::optional<std::string> lookup(Result<std::optional<std::string>, DaemonFailure> answer) {
        asked.clear();
        return credential_lookup::get_credential(
            dir,
            [&](std::string_view host) {
                asked.emplace_back(host);
                return answer;
            },
            warnings);
    }

    Sandbox sandbox;
    std::filesystem::path dir;
    std::vector<std::string> asked;
    std::ostringstream warnings;
};

TEST_F(LookupTest, OnlyAGithubOriginAsksTheDaemon) {
    // No origin has been set here, so the offered "t" must not come back.
    EXPECT_EQ(lookup(std::optional<std::string>("t")), std::nullopt);
    set_origin("https://gitlab.com/owner/repo.git");
    EXPECT_EQ(lookup(std::optional<std::string>("t")), std::nullopt);
    EXPECT_TRUE(asked.empty());

    set_origin("git@github.com:owner/repo.git");
    EXPECT_EQ(lookup(std::optional<std::string>("ghp_daemon")), "ghp_daemon");
    EXPECT_EQ(asked, std::vector<std::string>{"github.com"});
    // A successful answer that holds no token is not a failure, so it adds no warning.
    EXPECT_EQ(lookup(std::optional<std::string>()), std::nullopt);
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(LookupTest, DaemonFailuresWarnOnce) {
    set_origin("https://github.com/owner/repo.git");
    EXPECT_EQ(lookup(err(DaemonFailure{DaemonFailure::Step::Connect, "spawn error: no such file"})),
              std::nullopt);
    EXPECT_EQ(lookup(err(DaemonFailure{DaemonFailure::Step::Request,
                                       "daemon returned error: Failed to read credential: x"})),
              std::nullopt);
    // Calls get_credential directly, since `lookup` always passes a lambda and so can't give an
    // empty source.
    EXPECT_EQ(credential_lookup::get_credential(dir, {}, warnings), std::nullopt);
    EXPECT_EQ(warnings.str(),
              "Warning: could not connect to daemon: spawn error: no such file\n"
              "Warning: failed to get credential for github.com from daemon: daemon returned "
              "error: Failed to read credential: x\n"
              "Warning: could not connect to daemon: not connected to daemon\n");
}

}  // namespace
}  // namespace tarvic::git

// Pull-request creation for an artifact on real repositories, with the fake
// GitHub on loopback: the title and body, each refusal that reaches no
// endpoint, the JSON an agent reads, GitHub's failure with its fallback page,
// and the token's sources. The daemon's part is the end-to-end test's
// (git_pr_test.sh); here the credential source is a function.
#include "commands/git_pr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "fs/provider.h"
#include "git/test_repo.h"
#include "tests/support/fake_github.h"
#include "tests/support/temp_project.h"

namespace tarvic::commands::git {
namespace {

using Reply = testing::FakeGitHub::Reply;
// handle_pr_create builds the head branch from the artifact id, so PR_BRANCH must stay "artifact/"
// followed by PR_ID, or the tests would prepare one branch and ask for another.
constexpr const char* PR_ID = "APP-abc123";
constexpr const char* PR_BRANCH = "artifact/APP-abc123";
constexpr const char* PULLS = "/repos/octo/app/pulls";

// The lambda holds its own copy of the token, so the source may outlive the caller's argument. It
// ignores the string it is asked about. An empty optional is a successful answer meaning "no
// token", which is not the same as a DaemonFailure.
CredentialSource token_source(std::optional<std::string> token) {
    return
        [token](std::string_view)
            -> Result<std::optional<std::string>, ::tarvic::git::credential_lookup::DaemonFailure> {
            return token;
        };
}

class PrCreateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT, since each creation needs the fake's address: when SetUp fails fatally, the
        // test body does not run.
        ASSERT_TRUE(fake.started());
        ::setenv("TARVIC_GITHUB_API_URL", fake.base().c_str(), 1);
        ::unsetenv("GITHUB_TOKEN");
        // No keychain answers: only the daemon's token and GITHUB_TOKEN count.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvic-test-bus", 1);
        // The branch starts at main's tip with no commit of its own, so a test that calls pushed()
        // and commits nothing more has nothing left to push.
        code = sandbox.make_repository("code");
        sandbox.git(code, "remote add origin https://github.com/octo/app.git");
        // Writing the remote-tracking reference by hand stands for a fetch: origin is never
        // contacted, yet main's commits count as already there. Without it they could be counted
        // among the branch's unpushed ones.
        sandbox.git(code, "update-ref refs/remotes/origin/main main");
        sandbox.git(code, std::string("checkout -q -b ") + PR_BRANCH);
    }
    void TearDown() override { ::unsetenv("TARVIC_GITHUB_API_URL"); }

    // The branch's tip as origin's copy, as after a push.
    void pushed() {
        // Moves the reference to wherever HEAD is now, so the order matters: a commit made after
        // this call is unpushed, and the branch must be checked out when it runs.
        sandbox.git(code, std::string("update-ref refs/remotes/origin/") + PR_BRANCH + " HEAD");
    }

    // The defaults describe a creation that passes once the branch is pushed, so each test names
    // only what it changes. No base stands for "main".
    HandlerResult create(std::optional<std::string> token = "tok",
                         OutputFormat format = OutputFormat::Json,
                         std::optional<std::string> base = std::nullopt) {
        return handle_pr_create(base, PR_ID, "T", "Artifact-Id: APP-abc123", code, format,
                                token_source(std::move(token)));
    }
    // A success, or an error without a JSON object, gives a JSON null, so a comparison with dump()
    // fails on the text "null" and no null pointer is followed.
    static nlohmann::json error_json(const HandlerResult& result) {
        EXPECT_FALSE(result.ok());
        if (result.ok() || result.error().json_value() == nullptr) return nullptr;
        return *result.error().json_value();
    }

    ::tarvic::git::testing::Sandbox sandbox;
    std::filesystem::path code;
    // GoogleTest builds a new fixture for each test, so the recorded requests start empty and the
    // counts below concern one test alone.
    testing::FakeGitHub fake;
};

TEST_F(PrCreateTest, CreatedAsJsonAndAsText) {
    pushed();
    fake.on("POST", PULLS, {{201, R"({"html_url":"https://github.com/octo/app/pull/9"})", {}}});
    auto created = create();
    ASSERT_TRUE(created.ok()) << created.error().message();
    // The answer has its keys in alphabetical order, while the request body checked further down
    // goes out as title, head, base, body, draft. Both are compared as exact text, so a change of
    // order alone fails the test.
    EXPECT_EQ(
        *created,
        R"({"artifact_id":"APP-abc123","base":"main","head":"artifact/APP-abc123",)"
        R"("owner":"octo","repo":"app","status":"ok","url":"https://github.com/octo/app/pull/9"})");
    // Taken before the second creation below, which sends a request of its own; later the count
    // would no longer be one.
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    EXPECT_EQ(seen[0].body, R"({"title":"T","head":"artifact/APP-abc123","base":"main",)"
                            R"("body":"Artifact-Id: APP-abc123","draft":false})");
    EXPECT_EQ(*create("tok", OutputFormat::Human),
              "Created pull request: https://github.com/octo/app/pull/9");
}

TEST_F(PrCreateTest, UnpushedCommitsRefusedBeforeAnyRequest) {
    // Commit a is pushed, b and c are not, hence an unpushed_count of 2. Once origin's copy of the
    // branch is deleted, a counts too and the answer is 3; main's own commits stay out of it.
    sandbox.commit_file(code, "a.txt", "a\n", "a");
    pushed();
    sandbox.commit_file(code, "b.txt", "b\n", "b");
    sandbox.commit_file(code, "c.txt", "c\n", "c");
    auto refused = create();
    EXPECT_EQ(
        error_json(refused).dump(),
        R"({"artifact_id":"APP-abc123","branch":"artifact/APP-abc123","hint":"Push the branch )"
        R"(first. Use `artifact_sync` (commit + rebase + push pipeline) or `git_push`, then )"
        R"(retry `artifact_pr_create`.","status":"needs_push","unpushed_count":2})");
    // Never pushed: every commit of its own counts.
    sandbox.git(code, std::string("update-ref -d refs/remotes/origin/") + PR_BRANCH);
    EXPECT_EQ(error_json(create())["unpushed_count"], 3);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PrCreateTest, BehindTheParentArtifactBranch) {
    // The branch has to be pushed first, or the creation could stop at needs_push without showing
    // the parent check.
    pushed();
    sandbox.git(code, "checkout -q -b artifact/APP-parent");
    // The parent starts at the branch's tip and gains three commits the branch lacks, which gives
    // the "behind" of 3. They exist only locally: the parent is never pushed here.
    for (const char* f : {"p1", "p2", "p3"}) sandbox.commit_file(code, f, "p\n", f);
    sandbox.git(code, std::string("checkout -q ") + PR_BRANCH);
    const auto refused = error_json(create("tok", OutputFormat::Json, "artifact/APP-parent"));
    EXPECT_EQ(refused["status"], "behind_parent");
    EXPECT_EQ(refused["behind"], 3);
    EXPECT_EQ(refused["parent"], "artifact/APP-parent");
    EXPECT_EQ(refused["branch"], PR_BRANCH);
    // Against main the parent check does not apply, whatever main holds.
    sandbox.git(code, "checkout -q main");
    // main and origin's copy of it now hold one commit the branch lacks, the same situation that
    // was refused for an artifact parent, yet this creation succeeds.
    sandbox.commit_file(code, "m", "m\n", "m");
    sandbox.git(code, "update-ref refs/remotes/origin/main main");
    sandbox.git(code, std::string("checkout -q ") + PR_BRANCH);
    fake.on("POST", PULLS, {{201, R"({"html_url":"u"})", {}}});
    EXPECT_TRUE(create().ok());
}

TEST_F(PrCreateTest, RefusalsWithFixedTexts) {
    pushed();
    // The remote is still a valid GitHub one here, so the missing token is the only reason to
    // refuse. The next two steps have a token and spoil the remote instead.
    EXPECT_EQ(create(std::nullopt).error().message(),
              "Parse error: No GitHub credential available. Run `tarvic git auth "
              "login` or sign in "
              "with the desktop app.");
    sandbox.git(code, "remote set-url origin https://gitlab.com/octo/app.git");
    EXPECT_EQ(create().error().message(),
              "Parse error: `origin` URL is not a recognized GitHub URL: "
              "https://gitlab.com/octo/app.git");
    sandbox.git(code, "remote remove origin");
    EXPECT_EQ(create().error().message(), "Parse error: No `origin` remote configured.");
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PrCreateTest, GitHubTokenWhenTheDaemonHasNone) {
    pushed();
    ::setenv("GITHUB_TOKEN", "env-token", 1);
    fake.on("POST", PULLS, {{201, R"({"html_url":"u"})", {}}});
    EXPECT_TRUE(create(std::nullopt).ok());
    // The fallback goes out in the same Bearer form as the daemon's token. SetUp clears the
    // variable, so the value can only be the one set above.
    EXPECT_EQ(fake.requests().back().authorization, "Bearer env-token");
    ::unsetenv("GITHUB_TOKEN");
}

TEST_F(PrCreateTest, GitHubsRefusalCarriesTheFallbackPage) {
    pushed();
    fake.on("POST", PULLS,
            {{422, R"({"message":"A pull request already exists for octo:x."})", {}}});
    // GitHub's sentence is replaced by a fixed one that leaves out its "octo:x". In the fallback
    // address the branch, title and body are percent-encoded, hyphens included: "/" becomes %2F,
    // "-" %2D, ":" %3A and a space %20.
    EXPECT_EQ(
        error_json(create()).dump(),
        R"({"artifact_id":"APP-abc123","fallback_url":"https://github.com/octo/app/compare/)"
        R"(main...artifact%2FAPP%2Dabc123?expand=1&title=T&body=Artifact%2DId%3A%20APP%2Dabc123",)"
        R"("message":"A pull request already exists for this branch.","status":"failed"})");
}

TEST(PrTitleAndBody, FromTheArtifactUnlessGiven) {
    testing::TempProject project;
    project.write("project.yaml", "id: demo\nname: Demo\n");
    project.write("artifacts/task/APP-aaaaaa.md",
                  "---\nid: APP-aaaaaa\ntype: task\ntitle: Fix login\n---\nBody\n");
    project.write("artifacts/note/APP-bbbbbb.md",
                  "---\nid: APP-bbbbbb\ntype: ''\ntitle: Plain\n---\nBody\n");
    auto store = fs::FsProjectProvider::load(project.dir(), project.dir());
    ASSERT_TRUE(store.ok());
    using Pair = std::pair<std::string, std::string>;
    // Empty strings count as not given, just as nullopt does further down, so a caller may pass
    // either for an absent title or body.
    EXPECT_EQ(*form_pr_title_and_body("APP-aaaaaa", "", "", *store),
              (Pair{"task: Fix login", "Artifact-Id: APP-aaaaaa"}));
    EXPECT_EQ(*form_pr_title_and_body("APP-aaaaaa", "Mine", "Notes", *store),
              (Pair{"Mine", "Notes\n\nArtifact-Id: APP-aaaaaa"}));
    // An empty type drops the whole prefix, the colon and space too: "Plain", not ": Plain".
    EXPECT_EQ(form_pr_title_and_body("APP-bbbbbb", std::nullopt, std::nullopt, *store)->first,
              "Plain");
    auto missing = form_pr_title_and_body("APP-zzzzzz", std::nullopt, std::nullopt, *store);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), CliError::Kind::ArtifactNotFound);
}

}  // namespace
}  // namespace tarvic::commands::git

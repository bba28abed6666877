// Pull requests against the fake GitHub: listing order, creation outcomes with the fallback page,
// merge classification, body read and update.
#include "git/github/fake_fixture.h"

namespace tarvic::git::github {
namespace {

using provider::MergeError;
using provider::MergeMethod;
using provider::PullRequestState;

constexpr const char* PULLS = "/repos/octo/tools/pulls";

// The reply lists a closed, a merged and an open pull request, and the result must come back as 3,
// 1, 2: open first, then closed, then merged. Numbers 2 and 3 have no title, author or timestamps,
// so the listing must also accept entries without them.
TEST_F(FakeGitHubTest, BranchPullRequestsOpenFirst) {
    fake.on("GET", "/repos/octo/tools/pulls?state=all&head=octo%3Aartifact%2Fa1",
            {{200,
              R"([
                {"html_url":"u1","number":1,"state":"closed","title":"c","created_at":"t","updated_at":"t",
                 "head":{"ref":"artifact/a1"},"base":{"ref":"main"},"user":{"login":"ann"}},
                {"html_url":"u2","number":2,"state":"closed","merged_at":"2026-01-02T00:00:00Z",
                 "head":{"ref":"artifact/a1"},"base":{"ref":"main"},"draft":false},
                {"html_url":"u3","number":3,"state":"open","draft":true,
                 "head":{"ref":"artifact/a1"},"base":{"ref":"main"}}])",
              {}}});
    auto prs = github->get_pull_requests_for_branch("t", "octo", "tools", "artifact/a1");
    ASSERT_TRUE(prs.ok()) << prs.error();
    ASSERT_EQ(prs->size(), 3u);
    EXPECT_EQ((*prs)[0].number, 3u);
    EXPECT_EQ((*prs)[0].state, PullRequestState::Open);
    EXPECT_TRUE((*prs)[0].draft);
    EXPECT_EQ((*prs)[1].state, PullRequestState::Closed);
    EXPECT_EQ((*prs)[1].author, "ann");
    // Number 2 says "closed" in its JSON; its merged_at time is what turns it into Merged.
    EXPECT_EQ((*prs)[2].state, PullRequestState::Merged);
    EXPECT_EQ((*prs)[2].head_branch, "artifact/a1");
}

TEST_F(FakeGitHubTest, CreatePullRequestOutcomes) {
    // Every failure below must carry this compare page, with base before head, the branch's slash
    // encoded, and title and body in the query. It stays on github.com whatever address point_at
    // sets for the API.
    const std::string fallback =
        "https://github.com/octo/tools/compare/main...artifact%2Fa1?expand=1&title=T&body=B";
    fake.on("POST", PULLS, {{201, R"({"html_url":"https://github.com/octo/tools/pull/7"})", {}}});
    auto created =
        github->create_pull_request("t", "octo", "tools", "T", "B", "artifact/a1", "main", false);
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(*created, "https://github.com/octo/tools/pull/7");
    // The body is compared as text, so a change of key order or spacing fails here even when the
    // JSON means the same.
    EXPECT_EQ(fake.requests().back().body,
              R"({"title":"T","head":"artifact/a1","base":"main","body":"B","draft":false})");

    // Both 422 messages give the same result, so the status decides and not GitHub's wording; 401
    // and 403 likewise share the reconnect message. The 404 shows the general form, a prefix
    // followed by what RestError::text() gives.
    const std::vector<std::pair<Reply, std::string>> cases = {
        {error_reply(422, "A pull request already exists for octo:artifact/a1."),
         "A pull request already exists for this branch."},
        {error_reply(422, "Validation Failed"), "A pull request already exists for this branch."},
        {error_reply(401, "Bad credentials"),
         "GitHub authentication failed. Please reconnect your GitHub account."},
        {error_reply(403, "Forbidden"),
         "GitHub authentication failed. Please reconnect your GitHub account."},
        {error_reply(404, "Not Found"),
         "Failed to create pull request: GitHub API error 404: Not Found"},
    };
    for (const auto& [reply, message] : cases) {
        fake.on("POST", PULLS, {reply});
        auto failed = github->create_pull_request("t", "octo", "tools", "T", "B", "artifact/a1",
                                                  "main", false);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message, message);
        EXPECT_EQ(failed.error().fallback_url, fallback);
    }
    // From here nothing listens at the API address, so the call fails without a status. Only the
    // start of the message is compared, and it holds no "GitHub API error" since no answer
    // arrived.
    point_at(testing::closed_loopback_base());
    auto offline =
        github->create_pull_request("t", "octo", "tools", "T", "B", "artifact/a1", "main", false);
    ASSERT_FALSE(offline.ok());
    EXPECT_TRUE(
        offline.error().message.starts_with("Failed to create pull request: Couldn't connect"))
        << offline.error().message;
    EXPECT_EQ(offline.error().fallback_url, fallback);
}

TEST_F(FakeGitHubTest, MergeOutcomesClassified) {
    const std::string merge = "/repos/octo/tools/pulls/12/merge";
    using K = MergeError::Kind;
    // Two 403 replies expect different kinds, so the message has to decide: one names a status
    // check, the other an approving review. AuthRequired carries "github" instead of the error
    // text. The last two rows answer 200, yet merged:false must still count as a failure, with
    // GitHub's message or a default when there is none.
    const std::vector<std::tuple<Reply, K, std::string>> cases = {
        {error_reply(405, "Pull Request is not mergeable"), K::NotMergeable,
         "GitHub API error 405: Pull Request is not mergeable"},
        {error_reply(409, "Head branch was modified. Review and try the merge again."),
         K::NotMergeable,
         "GitHub API error 409: Head branch was modified. Review and try the merge again."},
        {error_reply(404, "Not Found"), K::NotFound,
         "Pull request not found: GitHub API error 404: Not Found"},
        {error_reply(401, "Bad credentials"), K::AuthRequired, "github"},
        {error_reply(403, "Required status check \"ci\" is failing."), K::ChecksFailing,
         "GitHub API error 403: Required status check \"ci\" is failing."},
        {error_reply(403, "At least 1 approving review is required"), K::ReviewRequired,
         "GitHub API error 403: At least 1 approving review is required"},
        {error_reply(500, "Server Error"), K::Other, "GitHub API error 500: Server Error"},
        {{200, R"({"merged":false})", {}}, K::NotMergeable, "Pull request is not mergeable."},
        {{200, R"({"merged":false,"message":"nope"})", {}}, K::NotMergeable, "nope"},
    };
    for (const auto& [reply, kind, text] : cases) {
        fake.on("PUT", merge, {reply});
        auto merged = github->merge_pull_request("t", "octo", "tools", 12, MergeMethod::Squash, "",
                                                 std::nullopt);
        ASSERT_FALSE(merged.ok()) << text;
        EXPECT_EQ(merged.error().kind, kind) << text;
        EXPECT_EQ(merged.error().text, text);
    }
    // The loop passes an empty title and no message, and neither may appear as a key in the body.
    EXPECT_EQ(fake.requests().back().body, R"({"merge_method":"squash"})");

    fake.on("PUT", merge, {{200, R"({"merged":true,"sha":"abc","message":"Merged"})", {}}});
    auto merged =
        github->merge_pull_request("t", "octo", "tools", 12, MergeMethod::Rebase, "Title", "Msg");
    ASSERT_TRUE(merged.ok()) << merged.error().text;
    EXPECT_EQ(merged->sha, "abc");
    EXPECT_EQ(merged->message, "Merged");
    EXPECT_EQ(fake.requests().back().body,
              R"({"commit_title":"Title","commit_message":"Msg","merge_method":"rebase"})");

    point_at(testing::closed_loopback_base());
    // No answer gives Http, which keeps a lost connection apart from Other, the kind the 500 reply
    // above produces.
    auto offline = github->merge_pull_request("t", "octo", "tools", 12, MergeMethod::Merge, {}, {});
    ASSERT_FALSE(offline.ok());
    EXPECT_EQ(offline.error().kind, K::Http) << offline.error().text;
}

TEST_F(FakeGitHubTest, BodyReadAndUpdate) {
    // The two replies are used up in order, so the first read sees null, which must become an
    // empty string, and the second sees "B".
    fake.on("GET", "/repos/octo/tools/pulls/3",
            {{200, R"({"body":null})", {}}, {200, R"({"body":"B"})", {}}});
    EXPECT_EQ(*github->get_pull_request_body("t", "octo", "tools", 3), "");
    EXPECT_EQ(*github->get_pull_request_body("t", "octo", "tools", 3), "B");
    // No route is registered for number 4, and the expected text shows the fake answering 404 Not
    // Found for it.
    auto missing = github->get_pull_request_body("t", "octo", "tools", 4);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to fetch pull request #4: GitHub API error 404: Not Found");

    // One reply per call, in this order, so the three updates below must not be reordered.
    fake.on("PATCH", "/repos/octo/tools/pulls/3",
            {{200, R"({"html_url":"https://pr/3"})", {}},
             error_reply(403, "Forbidden"),
             error_reply(422, "Validation Failed")});
    EXPECT_EQ(*github->update_pull_request("t", "octo", "tools", 3, "new"), "https://pr/3");
    EXPECT_EQ(fake.requests().back().body, R"({"body":"new"})");
    EXPECT_EQ(github->update_pull_request("t", "octo", "tools", 3, "x").error(),
              "GitHub authentication failed. Please reconnect your GitHub account.");
    // A 422 keeps GitHub's message here, unlike in creation, where it is read as an existing pull
    // request.
    EXPECT_EQ(github->update_pull_request("t", "octo", "tools", 3, "x").error(),
              "Failed to update pull request #3: GitHub API error 422: Validation Failed");
}

}  // namespace
}  // namespace tarvic::git::github

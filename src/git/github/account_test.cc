// Account, owners and repositories against the fake GitHub: the headers every request carries,
// API errors and transfer failures with their texts, pages followed through the Link header.
#include <nlohmann/json.hpp>

#include "git/github/fake_fixture.h"

namespace tarvic::git::github {
namespace {

// These tests register canned replies on a loopback server, call the provider through its
// interface, then check both the returned values and the requests the server recorded. Replies
// given for one route are used in order, so a test that calls the provider twice can script a
// different second answer. Several operations ask for /user before their real route, which is why
// most tests register it and why the request counts include it. This constant is that user answer.
constexpr const char* USER = R"({"login":"octo","avatar_url":"https://a/octo.png"})";

// The answer has no name field, so display_name is expected to fall back to the login.
TEST_F(FakeGitHubTest, AuthenticatedUserWithBearerTokenAndHeaders) {
    fake.on("GET", "/user", {{200, USER, {}}});
    auto user = github->get_authenticated_user("tok-1");
    ASSERT_TRUE(user.ok()) << user.error();
    EXPECT_EQ(user->login, "octo");
    EXPECT_EQ(user->display_name, "octo");
    EXPECT_EQ(user->avatar_url, "https://a/octo.png");
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, "Bearer tok-1");
    EXPECT_EQ(seen[0].accept, "application/vnd.github+json");
}

// Each row pairs a reply with the text expected after the common prefix. A JSON error body
// supplies its own message, while the HTML body of the 500 row has none, so the status line text
// stands in. The last row is a success status with an undecodable body, which must still be an
// error.
TEST_F(FakeGitHubTest, FailureTextsKeepStatusAndMessage) {
    const std::vector<std::pair<Reply, std::string>> cases = {
        {error_reply(401, "Bad credentials"), "GitHub API error 401: Bad credentials"},
        {error_reply(403, "Resource not accessible"),
         "GitHub API error 403: Resource not accessible"},
        {error_reply(404, "Not Found"), "GitHub API error 404: Not Found"},
        {error_reply(422, "Validation Failed"), "GitHub API error 422: Validation Failed"},
        {{500, "<html>oops</html>", {}}, "GitHub API error 500: 500 Internal Server Error"},
        {{200, "not json", {}}, "failed to decode the response body"},
    };
    for (const auto& [reply, text] : cases) {
        // Registering the route again replaces the reply of the previous row, so each pass sees
        // just its own case.
        fake.on("GET", "/user", {reply});
        auto user = github->get_authenticated_user("t");
        ASSERT_FALSE(user.ok());
        EXPECT_EQ(user.error(), "Failed to get authenticated user: " + text);
    }
}

TEST_F(FakeGitHubTest, NetworkFailureIsTheClientsDescription) {
    // Moving the base address after SetUp works because each call builds its own client. Nothing
    // listens there, so the error text comes from the transfer, not from an HTTP status.
    point_at(::tarvic::testing::closed_loopback_base());
    auto user = github->get_authenticated_user("t");
    ASSERT_FALSE(user.ok());
    EXPECT_TRUE(
        user.error().starts_with("Failed to get authenticated user: Couldn't connect to server"))
        << user.error();
    auto exists = github->repository_exists("t", "octo", "tools");
    ASSERT_FALSE(exists.ok());
    EXPECT_TRUE(exists.error().starts_with("Failed to check repository: Couldn't connect"))
        << exists.error();
}

// A CR LF inside the token would end the Authorization line and start a header of the token's
// choosing. Client creation must refuse it, and the empty request list shows that nothing was
// sent.
TEST_F(FakeGitHubTest, TokenWithALineBreakNeverReachesAHeader) {
    auto user = github->get_authenticated_user("tok\r\nX-Evil: 1");
    ASSERT_FALSE(user.ok());
    EXPECT_TRUE(user.error().starts_with("Failed to create GitHub client: ")) << user.error();
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FakeGitHubTest, OwnersAreTheUserThenOrganisationsOrTheUserAlone) {
    fake.on("GET", "/user", {{200, USER, {}}});
    // The two replies serve the two list_owners calls below: first one organisation, then a 403. A
    // refused membership lookup must not fail the call but leave the user as the sole owner.
    fake.on("GET", "/user/memberships/orgs",
            {{200, R"([{"organization":{"login":"acme","avatar_url":"https://a/acme.png"}}])", {}},
             error_reply(403, "Forbidden")});
    auto owners = github->list_owners("t");
    ASSERT_TRUE(owners.ok());
    ASSERT_EQ(owners->size(), 2u);
    EXPECT_EQ((*owners)[0].owner_type, provider::GitProviderOwnerType::User);
    EXPECT_EQ((*owners)[1].login, "acme");
    EXPECT_EQ((*owners)[1].owner_type, provider::GitProviderOwnerType::Organization);
    owners = github->list_owners("t");
    ASSERT_TRUE(owners.ok());
    ASSERT_EQ(owners->size(), 1u);
    EXPECT_EQ((*owners)[0].login, "octo");
}

TEST_F(FakeGitHubTest, RepositoriesOverThreePagesInUpdateOrder) {
    fake.on("GET", "/user", {{200, USER, {}}});
    // Builds one page of repositories named r<first> onwards. Where i % 50 is 7 the update time is
    // left out, which over 0 to 249 gives r7, r57, r107, r157 and r207. The others get a stamp
    // that grows with i, for example 00:04:09 for r249.
    const auto page = [](int first, int count) {
        nlohmann::json repos = nlohmann::json::array();
        for (int i = first; i < first + count; ++i) {
            nlohmann::json repo = {{"name", std::string("r").append(std::to_string(i))}};
            if (i % 50 != 7) {
                char stamp[32];
                std::snprintf(stamp, sizeof stamp, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
                repo["updated_at"] = stamp;
            }
            repos.push_back(repo);
        }
        return repos.dump();
    };
    fake.on("GET", "/user/repos?affiliation=owner&per_page=100",
            {{200, page(0, 100), {{"Link", "<{base}/user/repos?page=2>; rel=\"next\""}}}});
    // This page carries two relations in one Link header. The client has to pick the one marked
    // next, as following first would lead back to the start.
    fake.on("GET", "/user/repos?page=2",
            {{200,
              page(100, 100),
              {{"Link",
                "<{base}/user/repos?page=3>; rel=\"next\", <{base}/user/repos?page=1>; "
                "rel=\"first\""}}}});
    fake.on("GET", "/user/repos?page=3", {{200, page(200, 50), {}}});
    auto repos = github->list_repositories("t", "octo");
    ASSERT_TRUE(repos.ok()) << repos.error();
    ASSERT_EQ(repos->size(), 250u);
    // One request for /user and three for the pages.
    EXPECT_EQ(fake.requests().size(), 4u);
    // No update time first (in answer order), then newest first.
    EXPECT_EQ((*repos)[0].name, "r7");
    // The five repositories without a time fill indexes 0 to 4, so r207 is the last of them and
    // r249, the newest stamp, follows at 5. The oldest stamp, r0, ends the list at 249.
    EXPECT_EQ((*repos)[4].name, "r207");
    EXPECT_EQ((*repos)[5].name, "r249");
    EXPECT_EQ((*repos)[249].name, "r0");
    // The page gave only a name, so the full name and clone URL are built from the owner and that
    // name.
    EXPECT_EQ((*repos)[0].full_name, "octo/r7");
    EXPECT_EQ((*repos)[0].clone_url, "https://github.com/octo/r7.git");
}

TEST_F(FakeGitHubTest, LaterPageFailureKeepsWhatWasGatheredPagesOffTheApiNotFollowed) {
    fake.on("GET", "/user", {{200, USER, {}}});
    // The next link names a page with no reply registered here. The call must still succeed with
    // the one repository of the first page.
    fake.on("GET", "/orgs/acme/repos?per_page=100",
            {{200,
              R"([{"name":"a","full_name":"acme/a","private":true}])",
              {{"Link", "<{base}/orgs/acme/repos?page=2>; rel=\"next\""}}}});
    auto repos = github->list_repositories("t", "acme");
    ASSERT_TRUE(repos.ok()) << repos.error();
    ASSERT_EQ(repos->size(), 1u);
    EXPECT_TRUE((*repos)[0].is_private);

    // The next link now points to a different host than the API base. The listing must succeed
    // with the empty first page alone.
    fake.on("GET", "/orgs/acme/repos?per_page=100",
            {{200, "[]", {{"Link", "<http://127.0.0.2:1/steal>; rel=\"next\""}}}});
    ASSERT_TRUE(github->list_repositories("t", "acme").ok());
    // Unlike a later page, a failing first page leaves nothing to return, so the whole call is an
    // error.
    fake.on("GET", "/orgs/acme/repos?per_page=100", {error_reply(404, "Not Found")});
    auto failed = github->list_repositories("t", "acme");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              "Failed to list organization repositories: GitHub API error 404: Not Found");
}

// The owner is compared with the login from /user to choose the route. "octo" matches and goes to
// /user/repos, while "Octo" differs in case and is treated as an organisation.
TEST_F(FakeGitHubTest, CreateRepositoryRouteAndBody) {
    fake.on("GET", "/user", {{200, USER, {}}});
    fake.on("POST", "/user/repos", {{201, R"({"full_name":"octo/new","private":true})", {}}});
    fake.on("POST", "/orgs/Octo/repos", {{201, "{}", {}}});
    auto created = github->create_repository("t", "octo", "new", std::nullopt, true);
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(created->full_name, "octo/new");
    // The reply holds no URLs, so all three are derived from the full name.
    EXPECT_EQ(created->clone_url, "https://github.com/octo/new.git");
    EXPECT_EQ(created->ssh_url, "git@github.com:octo/new.git");
    EXPECT_EQ(created->html_url, "https://github.com/octo/new");
    auto org = github->create_repository("t", "Octo", "new", "desc", false);
    ASSERT_TRUE(org.ok()) << org.error();
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 4u);
    // Requests alternate between the /user lookup and the POST, which puts the two bodies at
    // indexes 1 and 3. A description of nullopt is left out of the JSON instead of being sent as
    // null.
    EXPECT_EQ(seen[1].body, R"({"name":"new","private":true,"auto_init":false})");
    EXPECT_EQ(seen[3].target, "/orgs/Octo/repos");
    EXPECT_EQ(seen[3].body,
              R"({"name":"new","description":"desc","private":false,"auto_init":false})");
}

// Only a 404 means "does not exist". A 401 says nothing about existence and has to surface as an
// error, or a bad token would look like a missing repository.
TEST_F(FakeGitHubTest, ExistenceChecksNotFoundIsFalse) {
    fake.on("GET", "/repos/octo/tools", {{200, "{}", {}}});
    fake.on("GET", "/repos/octo/gone", {error_reply(404, "Not Found")});
    fake.on("GET", "/repos/octo/locked", {error_reply(401, "Bad credentials")});
    // The space in "docs/a b.md" must arrive as %20 while the slash stays a separator.
    fake.on("GET", "/repos/octo/tools/contents/docs/a%20b.md", {{200, "[]", {}}});
    EXPECT_TRUE(*github->repository_exists("t", "octo", "tools"));
    EXPECT_FALSE(*github->repository_exists("t", "octo", "gone"));
    auto refused = github->repository_exists("t", "octo", "locked");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to check repository: GitHub API error 401: Bad credentials");
    EXPECT_TRUE(*github->check_path_exists("t", "octo", "tools", "docs/a b.md"));
    EXPECT_FALSE(*github->check_path_exists("t", "octo", "tools", "missing"));
    // A ".." segment could climb out of the contents path to another API route, here /user, so it
    // is rejected by name.
    auto dotted = github->check_path_exists("t", "octo", "tools", "../../user");
    ASSERT_FALSE(dotted.ok());
    EXPECT_EQ(dotted.error(), "Failed to check path: invalid path segment: ..");
}

}  // namespace
}  // namespace tarvic::git::github

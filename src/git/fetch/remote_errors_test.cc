// The classification of libgit2 errors driven by real failures: a closed loopback port, a missing
// remote, pushes a remote refuses, a server that rejects the token, and conflicts of a checkout
// and a rebase.
#include <git2.h>
#include <gtest/gtest.h>

#include "git/errors.h"
#include "git/fetch/auth.h"
#include "git/fetch/fetch.h"
#include "git/fetch/origin_fixture.h"
#include "git/repo.h"
#include "tests/support/git_http_server.h"

namespace tarvic::git {
namespace {

using testing::ClosedPort;
using testing::Sandbox;

// Pushes one refspec with libgit2: the classified error and git's text, or none with the status
// texts the server gave rejected references.
struct PushResult {
    // Set only from a negative code of git_remote_push. A reference the server turned down while
    // the push itself went through leaves this empty and shows in `statuses` instead.
    std::optional<GitRemoteError> error;
    std::string raw;
    std::vector<std::string> statuses;
};

// The push's status callback shares its payload with the credentials callback, so it reports to
// the push running on this thread.
thread_local PushResult* running_push = nullptr;

// libgit2 calls this once for each reference the server reports on, with a null status for one it
// accepted, so only refusals are kept. Returning 0 lets the push finish normally; another value
// would turn a refused reference into a failed push.
int record_status(const char* /*refname*/, const char* status, void* /*payload*/) {
    if (status != nullptr && running_push != nullptr) running_push->statuses.emplace_back(status);
    return 0;
}

// Runs the push through libgit2 rather than the git command, since it is libgit2's error codes and
// texts that the tests classify. Without a token the credentials callback is installed all the
// same.
PushResult push(const std::filesystem::path& dir, const std::string& refspec,
                std::optional<std::string> token = std::nullopt) {
    PushResult result;
    running_push = &result;
    auto repository = repo::open(dir);
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, repository->get(), "origin") < 0) return result;
    const RemotePtr remote(raw);
    auth::CredentialsCallback credentials(std::move(token));
    git_push_options options;
    git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
    credentials.install(options.callbacks);
    options.callbacks.push_update_reference = &record_status;
    // git_strarray wants writable char pointers and `refspec` is const, so the list points into
    // this copy, which has to live until git_remote_push returns.
    std::string refspec_text = refspec;
    char* refspec_list[] = {refspec_text.data()};
    const git_strarray refspecs = {refspec_list, 1};
    const int code = git_remote_push(remote.get(), &refspecs, &options);
    if (code < 0) {
        // Read straight after the failing call: libgit2 keeps one last error per thread, and a
        // later call could replace it.
        const GitError error = last_error(code);
        result.raw = error.text();
        result.error = errors::classify_git2_error(error);
    }
    running_push = nullptr;
    return result;
}

// A bare repository "app.git" served over smart HTTP, cloned to "app" with origin pointing at the
// server, and one new commit there to push.
class ServedRemoteTest : public ::testing::Test {
  protected:
    // The bare copy and the working clone both come from `source`, so they start at the same
    // commit and "mine" lies one commit ahead of the served main: a fast-forward, which only the
    // server's own rules can refuse. No server runs yet, so each test starts its own and then
    // redirects origin.
    void SetUp() override {
        served = sandbox / "served";
        std::filesystem::create_directories(served);
        const auto source = sandbox.make_repository("source");
        sandbox.git(served,
                    "clone -q --bare " + testing::shell_quote(source.string()) + " app.git");
        dir = sandbox.clone(source, "app");
        sandbox.commit_file(dir, "mine.txt", "m\n", "mine");
    }

    void point_origin_at(const tarvic::testing::GitHttpServer& server) {
        sandbox.git(dir, "remote set-url origin " + server.url("app.git"));
    }

    Sandbox sandbox;
    std::filesystem::path served;
    std::filesystem::path dir;
};

TEST(RemoteErrorsFromRealFailures, AClosedLoopbackPortIsANetworkError) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    ClosedPort closed;
    // The port goes into origin's URL, and 0 is no port to connect to, so the test stops here
    // without a usable one.
    ASSERT_GT(closed.port(), 0);
    sandbox.git(dir,
                "remote add origin http://127.0.0.1:" + std::to_string(closed.port()) + "/app.git");
    auto fetched = fetch::fetch_branch(*repo::open(dir), "origin", "main", std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().kind(), GitRemoteError::Kind::NetworkError)
        << fetched.error().debug_form();
    // The classified message has to keep the host, so that the user can tell which address failed.
    EXPECT_NE(fetched.error().message().find("127.0.0.1"), std::string::npos)
        << fetched.error().message();
}

TEST(RemoteErrorsFromRealFailures, AMissingRemoteIsNoRemote) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    auto fetched = fetch::fetch_branch(*repo::open(dir), "upstream", "main", std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), GitRemoteError::no_remote());
}

TEST(RemoteErrorsFromRealFailures, ABareRemoteRefusesANonFastForwardPush) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    const auto other = sandbox.clone(sandbox / "app.git", "other");
    sandbox.commit_file(other, "theirs.txt", "t\n", "theirs");
    sandbox.git(other, "push -q origin main");
    sandbox.commit_file(dir, "mine.txt", "m\n", "mine");
    // After this fetch the clone holds both sides: its own main has "mine", origin's main has
    // "theirs", and each builds on the same base. Neither contains the other, and the refspec has
    // no leading "+" to force the update, so the push is refused as non-fast-forward.
    sandbox.git(dir, "fetch -q origin");
    const PushResult result = push(dir, "refs/heads/main:refs/heads/main");
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, GitRemoteError::non_fast_forward()) << result.raw;
}

TEST(RemoteErrorsFromRealFailures, ACheckedOutRemoteRefusesALocalPush) {
    Sandbox sandbox;
    // This repository has a working tree, unlike the bare origin of the test above, and libgit2's
    // local transport does not push into such a one.
    const auto target = sandbox.make_repository("target");
    const auto dir = sandbox.clone(target, "app");
    sandbox.commit_file(dir, "mine.txt", "m\n", "mine");
    const PushResult result = push(dir, "refs/heads/main:refs/heads/main");
    ASSERT_TRUE(result.error.has_value());
    // The text is libgit2's own, passed through unchanged because no more specific kind fits. A
    // libgit2 that words it differently fails this comparison.
    EXPECT_EQ(*result.error, GitRemoteError::unknown(
                                 "local push doesn't (yet) support pushing to non-bare repos."))
        << result.raw;
}

TEST_F(ServedRemoteTest, AServerRejectingTheTokenNeedsAuthentication) {
    // The last two arguments are the user and the password the server accepts; the push below
    // offers "wrong" as its token.
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served, "x-access-token",
                                          "right");
    ASSERT_TRUE(server.started());
    point_origin_at(server);
    const PushResult result = push(dir, "refs/heads/main:refs/heads/main", "wrong");
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, GitRemoteError::auth_required()) << result.raw;
}

TEST_F(ServedRemoteTest, AServerThatTakesNoPushesRefusesWithAnHttpStatus) {
    // Without a signed-in user, git http-backend does not offer receive-pack.
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served);
    ASSERT_TRUE(server.started());
    point_origin_at(server);
    const PushResult result = push(dir, "refs/heads/main:refs/heads/main");
    ASSERT_TRUE(result.error.has_value());
    // A 403 is not taken for missing authentication: it stays Unknown and keeps the status in its
    // message. Only the start of the text is compared, so whatever follows the code may vary.
    EXPECT_EQ(result.error->kind(), GitRemoteError::Kind::Unknown) << result.raw;
    EXPECT_TRUE(result.error->message().starts_with("unexpected http status code: 403"))
        << result.raw;
}

TEST_F(ServedRemoteTest, APreReceiveHookDeclinesThroughTheReferenceStatus) {
    // The push itself succeeds; the refusal arrives as the reference's status text, which the
    // push layer reads (libgit2 reports no error to classify).
    const auto hook = served / "app.git" / "hooks" / "pre-receive";
    Sandbox::write_file(hook, "#!/bin/sh\necho protected >&2\nexit 1\n");
    // Git skips a hook that is not executable, and the push would then be accepted.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served, "x-access-token",
                                          "right");
    ASSERT_TRUE(server.started());
    point_origin_at(server);
    const PushResult result = push(dir, "refs/heads/main:refs/heads/main", "right");
    EXPECT_FALSE(result.error.has_value()) << result.raw;
    // The status is git's fixed phrase for a failed pre-receive hook; the "protected" the script
    // prints goes to stderr and does not appear here.
    EXPECT_EQ(result.statuses, std::vector<std::string>{"pre-receive hook declined"});
    // The served main has not moved, while the clone's main has the extra commit.
    EXPECT_NE(sandbox.rev(served / "app.git", "main"), sandbox.rev(dir, "main"));
}

// The counterpart of the two refusals above, with the same credentials on the server: no error, no
// status text, and the served main ends on the clone's commit, which proves that the objects and
// the reference both arrived.
TEST_F(ServedRemoteTest, AnAcceptedPushCarriesTheToken) {
    tarvic::testing::GitHttpServer server(TARVIC_GIT_HTTP_SERVER, served, "x-access-token",
                                          "right");
    ASSERT_TRUE(server.started());
    point_origin_at(server);
    const PushResult result = push(dir, "refs/heads/main:refs/heads/main", "right");
    EXPECT_FALSE(result.error.has_value()) << result.raw;
    EXPECT_TRUE(result.statuses.empty());
    EXPECT_EQ(sandbox.rev(served / "app.git", "main"), sandbox.rev(dir, "main"));
}

TEST(RemoteErrorsFromRealFailures, ACheckoutBlockedByLocalChangesIsAConflict) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b other");
    sandbox.commit_file(dir, "README.md", "other\n", "other");
    sandbox.git(dir, "checkout -q main");
    // Left uncommitted on main, where README.md differs from the version on "other", so checking
    // out that tree would have to overwrite the edit.
    Sandbox::write_file(dir / "README.md", "local edit\n");
    auto repository = repo::open(dir);
    git_object* target = nullptr;
    ASSERT_EQ(git_revparse_single(&target, repository->get(), "other^{tree}"), 0);
    const ObjectPtr tree(target);
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    // The safe strategy refuses to overwrite modified files, and that refusal is the error under
    // test; a forced checkout would discard the edit and succeed.
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    const int code = git_checkout_tree(repository->get(), tree.get(), &options);
    ASSERT_LT(code, 0);
    EXPECT_EQ(errors::classify_git2_error(last_error(code)), GitRemoteError::conflicts())
        << last_error(code).text();
}

TEST(RemoteErrorsFromRealFailures, ARebaseStoppedOnAConflictIsAConflict) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "config user.name A");
    sandbox.git(dir, "config user.email a@example.com");
    sandbox.git(dir, "checkout -q -b feature");
    sandbox.commit_file(dir, "README.md", "feature\n", "feature");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "README.md", "main\n", "main");
    // The rebase below is given no branch and so takes the current one, which has to be "feature".
    // Both branches changed README.md since their common commit, so replaying "feature" onto main
    // must conflict.
    sandbox.git(dir, "checkout -q feature");

    auto repository = repo::open(dir);
    git_annotated_commit* upstream = nullptr;
    git_reference* main_ref = nullptr;
    ASSERT_EQ(git_reference_lookup(&main_ref, repository->get(), "refs/heads/main"), 0);
    const ReferencePtr main_owner(main_ref);
    ASSERT_EQ(git_annotated_commit_from_ref(&upstream, repository->get(), main_ref), 0);
    git_rebase* rebase = nullptr;
    // The null arguments stand for the current branch, for `upstream` itself as the commit to
    // rebase onto, and for default options.
    ASSERT_EQ(git_rebase_init(&rebase, repository->get(), nullptr, upstream, nullptr, nullptr), 0);
    git_rebase_operation* operation = nullptr;
    // Applying the commit succeeds even though it conflicts: the conflict is only recorded in the
    // index, and the failure comes from git_rebase_commit, which will not commit an index with
    // unmerged entries.
    ASSERT_EQ(git_rebase_next(&operation, rebase), 0);
    git_oid id;
    git_signature* signature = nullptr;
    ASSERT_EQ(git_signature_now(&signature, "A", "a@example.com"), 0);
    const int code = git_rebase_commit(&id, rebase, nullptr, signature, nullptr, nullptr);
    // Taken before the cleanup, whose libgit2 calls could replace the last error. The checks on
    // `code` and `error` wait until everything is freed, as a failed ASSERT returns from the test
    // at once.
    const GitError error = last_error(code);
    git_signature_free(signature);
    git_rebase_abort(rebase);
    git_rebase_free(rebase);
    git_annotated_commit_free(upstream);
    ASSERT_LT(code, 0);
    EXPECT_EQ(errors::classify_git2_error(error), GitRemoteError::conflicts()) << error.text();
}

}  // namespace
}  // namespace tarvic::git

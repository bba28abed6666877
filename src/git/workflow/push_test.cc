// Pushing against a real bare origin and through the smart-HTTP test server: the first push with
// its upstream, the lease refused in the negotiation with origin left as it was, a forced push
// refused when its own fetch finds the remote moved since the caller decided, a remote branch
// deleted meanwhile, the local fast-forward check, a pre-receive refusal read from the reference
// status, a lock file in a local origin's repository named, push_with_policy's decision for every
// divergence state, and a shallow clone's push: its cut, where origin lacks it, never sent over
// either transport, and origin left whole where it holds it.
#include "git/workflow/push.h"

#include <gtest/gtest.h>

#include "git/fetch/origin_fixture.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using testing::OriginTest;
using testing::Sandbox;

class PushTest : public OriginTest {
  protected:
    Result<PushOutcome, GitRemoteError> push_app(ForcePushPolicy policy = ForcePushPolicy::Auto,
                                                 std::optional<std::string> token = {}) {
        return push::push_with_policy(app, "origin", BRANCH, policy, std::move(token));
    }
    Result<void, GitRemoteError> push_leased(std::optional<ObjectId> lease) {
        return push::push_raw_with_lease(*repo::open(app), "origin", BRANCH, Force::Yes, lease,
                                         std::nullopt);
    }
    ObjectId id_of(const std::filesystem::path& dir, const std::string& revision) {
        return *repo::resolve_commit(*repo::open(dir), revision);
    }
    // The published commit rewritten in "app" (an amend), so that the branch reads as rewritten.
    void amend_in_app() { sandbox.git(app, "commit -q --amend -m 'feature one, reworded'"); }
};

TEST_F(PushTest, TheFirstPushIsPlainAndSetsTheUpstream) {
    sandbox.commit_file(app, "feature.txt", "f1\n", "feature one");
    auto pushed = push_app();
    ASSERT_TRUE(pushed.ok()) << pushed.error().debug_form();
    EXPECT_EQ(*pushed, PushOutcome(PushPushed{BRANCH, rev(app, "HEAD"), false}));
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
    EXPECT_EQ(sandbox.git_output(app, "rev-parse --abbrev-ref " + std::string(BRANCH) + "@{u}"),
              "origin/" + std::string(BRANCH));
}

TEST_F(PushTest, ALeaseTheRemoteNoLongerMatchesIsRefusedBeforeAnythingIsSent) {
    publish_branch();
    const ObjectId seen = id_of(app, "origin/" + std::string(BRANCH));
    push_from_other("theirs.txt", "t\n", "someone else's push after our fetch");
    amend_in_app();
    const std::string before = origin_refs();
    const std::string objects_before = sandbox.git_output(origin, "count-objects -v");

    auto pushed = push_leased(seen);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), GitRemoteError::non_fast_forward());
    EXPECT_EQ(origin_refs(), before);
    EXPECT_EQ(sandbox.git_output(origin, "count-objects -v"), objects_before);
}

TEST_F(PushTest, AMatchingLeaseOrADeletedRemoteBranchLetsTheForcedPushThrough) {
    publish_branch();
    const ObjectId seen = id_of(app, "origin/" + std::string(BRANCH));
    amend_in_app();
    ASSERT_TRUE(push_leased(seen).ok());
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));

    // Deleted on the remote since: nothing to guard, the push recreates it.
    sandbox.git(other, std::string("push -q origin :") + BRANCH);
    sandbox.commit_file(app, "more.txt", "m\n", "more");
    ASSERT_TRUE(push_leased(seen).ok());
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
}

TEST_F(PushTest, AForcedPushRefusesWhenItsFetchFindsTheRemoteMovedSinceTheDecision) {
    publish_branch();
    // Decided from the remote-tracking branch at our commit; someone pushes on top meanwhile.
    push_from_other("theirs.txt", "t\n", "someone else's push before ours");
    const std::string theirs = rev(origin, BRANCH);
    amend_in_app();
    const std::string before = origin_refs();

    auto pushed = push::push(*repo::open(app), "origin", BRANCH, Force::Yes, std::nullopt);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), GitRemoteError::branch_diverged());
    EXPECT_EQ(origin_refs(), before);
    EXPECT_EQ(rev(origin, BRANCH), theirs);
    // The fetch left the remote-tracking branch where the remote is, for the next decision.
    EXPECT_EQ(rev(app, "origin/" + std::string(BRANCH)), theirs);
}

TEST_F(PushTest, AForcedPushWithoutARemoteTrackingBranchHasNoLease) {
    sandbox.commit_file(app, "feature.txt", "f1\n", "feature one");
    auto pushed = push::push(*repo::open(app), "origin", BRANCH, Force::Yes, std::nullopt);
    ASSERT_TRUE(pushed.ok()) << pushed.error().debug_form();
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
}

TEST_F(PushTest, APlainPushThatIsNoFastForwardNeverReachesTheRemote) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    const std::string before = origin_refs();
    // The pre-push fetch shows origin's new tip, which the local branch does not contain.
    auto pushed = push::push(*repo::open(app), "origin", BRANCH, Force::No, std::nullopt);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), GitRemoteError::non_fast_forward());
    EXPECT_EQ(origin_refs(), before);
    // Pushed raw regardless, the remote side refuses it too.
    auto raw = push::push_raw_with_lease(*repo::open(app), "origin", BRANCH, Force::No,
                                         std::nullopt, std::nullopt);
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error(), GitRemoteError::non_fast_forward());
    EXPECT_EQ(origin_refs(), before);
}

TEST_F(PushTest, ThePolicyDecidesForEveryDivergenceState) {
    publish_branch();
    auto same = push_app();
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, PushOutcome(PushUpToDate{BRANCH}));

    push_from_other("theirs.txt", "t\n", "theirs");
    auto behind = push_app();
    ASSERT_TRUE(behind.ok());
    EXPECT_EQ(*behind, PushOutcome(PushRefused{BRANCH, {PushRefusal::Kind::Behind, 0, 1}}));

    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    sandbox.commit_file(app, "mine2.txt", "m\n", "mine again");
    auto diverged = push_app();
    ASSERT_TRUE(diverged.ok());
    EXPECT_EQ(*diverged, PushOutcome(PushRefused{BRANCH, {PushRefusal::Kind::Diverged, 2, 1}}));
}

TEST_F(PushTest, ARewrittenBranchAsksUnderConfirmAndIsForcedUnderAuto) {
    publish_branch();
    amend_in_app();
    const std::string before = origin_refs();
    auto asked = push_app(ForcePushPolicy::Confirm);
    ASSERT_TRUE(asked.ok()) << asked.error().debug_form();
    EXPECT_EQ(*asked, PushOutcome(PushNeedsForcePushConfirmation{BRANCH, 1, 1}));
    EXPECT_EQ(origin_refs(), before);

    auto forced = push_app(ForcePushPolicy::Auto);
    ASSERT_TRUE(forced.ok()) << forced.error().debug_form();
    EXPECT_EQ(*forced, PushOutcome(PushPushed{BRANCH, rev(app, "HEAD"), true}));
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
}

TEST_F(PushTest, UncommittedWorkIsRefusedBeforeAnyNetworkAccess) {
    const auto server = serve_origin("s3");
    sandbox.commit_file(app, "feature.txt", "f1\n", "feature one");
    Sandbox::write_file(app / "README.md", "dirty\n");
    // Untracked files and the reserved directory do not count.
    Sandbox::write_file(app / "untracked.txt", "u\n");

    auto pushed = push_app(ForcePushPolicy::Auto, "s3");
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), GitRemoteError::unknown(std::string(push::UNCOMMITTED_MESSAGE)));
    EXPECT_EQ(server->stats()->requests, 0u);

    sandbox.git(app, "checkout -q README.md");
    auto clean = push_app(ForcePushPolicy::Auto, "s3");
    ASSERT_TRUE(clean.ok()) << clean.error().debug_form();
    EXPECT_EQ(rev(served_origin(), BRANCH), rev(app, "HEAD"));
    EXPECT_GT(server->stats()->credentialed, 0u);
}

TEST_F(PushTest, AServerRefusalIsReadFromTheReferenceStatus) {
    const auto server = serve_origin("s3");
    const auto hook = served_origin() / "hooks" / "pre-receive";
    Sandbox::write_file(hook, "#!/bin/sh\necho protected >&2\nexit 1\n");
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    sandbox.commit_file(app, "feature.txt", "f1\n", "feature one");

    auto pushed = push::push(*repo::open(app), "origin", BRANCH, Force::No, "s3");
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), GitRemoteError::unknown("pre-receive hook declined"));
    auto unauthenticated = push::push(*repo::open(app), "origin", BRANCH, Force::No, std::nullopt);
    ASSERT_FALSE(unauthenticated.ok());
    EXPECT_EQ(unauthenticated.error(), GitRemoteError::auth_required());
}

// A local origin's repository is changed by this process: a reference's lock left there (by a
// push cut off as it renamed it into place) is named as a lock of the program's own repository
// is, origin by its folder, and the push goes through once it is gone.
TEST_F(PushTest, ALockInALocalOriginIsNamedWithItsFolder) {
    publish_branch();
    sandbox.commit_file(app, "more.txt", "m\n", "more");
    const std::filesystem::path folder = std::filesystem::canonical(origin);
    const auto lock = folder / "refs/heads" / (std::string(BRANCH) + ".lock");
    Sandbox::write_file(lock, "");
    const std::string before = origin_refs();
    for (const Force force : {Force::No, Force::Yes}) {
        auto pushed = force == Force::No
                          ? push::push(*repo::open(app), "origin", BRANCH, force, std::nullopt)
                          : push_leased(id_of(app, "origin/" + std::string(BRANCH)));
        ASSERT_FALSE(pushed.ok());
        EXPECT_EQ(pushed.error(), GitRemoteError::unknown(lock_files::held_text(lock, folder)));
        EXPECT_EQ(origin_refs(), before);
    }
    std::filesystem::remove(lock);
    auto pushed = push::push(*repo::open(app), "origin", BRANCH, Force::No, std::nullopt);
    ASSERT_TRUE(pushed.ok()) << pushed.error().debug_form();
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
}

TEST_F(PushTest, AMissingRemoteIsNoRemote) {
    sandbox.git(app, "remote remove origin");
    auto fetched = push::fetch_for_push(*repo::open(app), "origin", BRANCH, std::nullopt);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error(), GitRemoteError::no_remote());
    auto pushed = push_app();
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error(), GitRemoteError::no_remote());
}

// A clone of depth 1 reads the commit its history is cut at without parents. Where origin no
// longer holds that commit (its main replaced, the old history pruned), a push of a branch built
// on it could only send it so, under an id that is not its own: refused before anything is sent,
// from origin's folder and over smart HTTP, origin left whole.
TEST_F(PushTest, AShallowClonesCutThatOriginLacksIsNeverSent) {
    const auto cut = sandbox.clone(origin, "cut", "--depth 1");
    const std::string cut_at = rev(cut, "HEAD");
    sandbox.git(cut, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(cut, "feature.txt", "f1\n", "feature one");
    sandbox.git(other, "checkout -q --orphan replaced");
    sandbox.commit_file(other, "new.txt", "new\n", "a new history");
    sandbox.git(other, "push -q -f origin replaced:main");
    sandbox.git(origin, "reflog expire --expire=now --all");
    sandbox.git(origin, "gc -q --prune=now");
    const auto server = serve_origin("s3");
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "over smart HTTP" : "from its folder");
        const std::filesystem::path target = served ? served_origin() : origin;
        const std::string named = served ? server->url("app.git") : origin.string();
        sandbox.git(cut, "remote set-url origin " + named);
        const std::string before = sandbox.git_output(target, "show-ref");

        auto pushed = push::push_raw_with_lease(*repo::open(cut), "origin", BRANCH, Force::No,
                                                std::nullopt, "s3");
        ASSERT_FALSE(pushed.ok());
        EXPECT_EQ(pushed.error(),
                  GitRemoteError::unknown(
                      "Cannot push " + std::string(BRANCH) + ": " + named +
                      " does not hold commit " + cut_at +
                      ", where the history of this shallow clone is cut, and the push cannot "
                      "send it; nothing was pushed."));
        EXPECT_EQ(sandbox.git_output(target, "show-ref"), before);
        EXPECT_EQ(sandbox.git_output(target, "fsck --no-progress --no-dangling"), "");
    }
}

// Where origin holds the commit the clone is cut at, the push sends only what is new on it:
// origin keeps that commit as it was stored, parents and all, and git's fsck finds nothing.
TEST_F(PushTest, APushFromAShallowCloneLeavesOriginWhole) {
    sandbox.commit_file(other, "second.txt", "2\n", "second");
    sandbox.git(other, "push -q origin main");
    const auto server = serve_origin("s3");
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "over smart HTTP" : "from its folder");
        const std::filesystem::path target = served ? served_origin() : origin;
        const auto cut = sandbox.clone(origin, served ? "cut-served" : "cut", "--depth 1");
        if (served) sandbox.git(cut, "remote set-url origin " + server->url("app.git"));
        const std::string cut_at = rev(cut, "HEAD");
        const std::string stored = sandbox.git_output(target, "cat-file commit " + cut_at);
        ASSERT_NE(stored.find("\nparent "), std::string::npos);
        sandbox.git(cut, std::string("checkout -q -b ") + BRANCH);
        sandbox.commit_file(cut, "feature.txt", "f1\n", "feature one");

        auto pushed = push::push_raw_with_lease(*repo::open(cut), "origin", BRANCH, Force::No,
                                                std::nullopt, "s3");
        ASSERT_TRUE(pushed.ok()) << pushed.error().debug_form();
        EXPECT_EQ(rev(target, BRANCH), rev(cut, "HEAD"));
        EXPECT_EQ(sandbox.git_output(target, "cat-file commit " + cut_at), stored);
        EXPECT_EQ(sandbox.git_output(target, "fsck --no-progress --no-dangling"), "");
    }
}

}  // namespace
}  // namespace tarvic::git

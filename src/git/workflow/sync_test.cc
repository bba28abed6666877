// Sync against a real bare origin: every divergence state with what reaches origin (behind by
// commits dated before their parents too, in a shallow and a single-branch clone too), the
// upstream, a conflict that pauses and a second sync that continues, the confirmation policy, the
// commit of pending work, uncommitted work kept through every outcome, the refusals, and a damaged
// object met while deciding.
#include "git/workflow/sync.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/fetch/origin_fixture.h"
#include "git/objects/damage_watch.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using testing::OriginTest;
using testing::read_file;
using testing::Sandbox;

class SyncTest : public OriginTest {
  protected:
    Result<SyncResult, GitRemoteError> sync_app(ForcePushPolicy policy = ForcePushPolicy::Auto,
                                                std::optional<std::string> message = std::nullopt) {
        return sync::sync(app,
                          SyncOptions{"origin", BRANCH, std::move(message), std::nullopt, policy});
    }
    std::string upstream() {
        return sandbox.git_output(app, "config branch." + std::string(BRANCH) + ".merge");
    }
    bool rebase_in_progress() { return std::filesystem::exists(app / ".git" / "rebase-merge"); }
    SyncResult synced_at_head(bool committed = false) {
        return SyncSynced{rev(app, "HEAD"), committed};
    }

  public:
    // `count` commits dated before the one they build on (a clock behind, an import), pushed
    // from "app" and then dropped there: the branch's reflog holds origin's tip.
    void push_dated_back_then_drop(int count) {
        publish_branch();
        ::setenv("GIT_COMMITTER_DATE", "2001-01-01T00:00:00", 1);
        for (int i = 0; i < count; ++i) {
            sandbox.commit_file(app, "back.txt", std::to_string(i) + "\n", "back");
        }
        ::unsetenv("GIT_COMMITTER_DATE");
        sandbox.git(app, std::string("push -q origin ") + BRANCH);
        sandbox.git(app, "reset -q --hard HEAD~" + std::to_string(count));
    }

    // A commit of "other" on main, pushed to origin: the artifact branch then forks from a commit
    // a clone of depth 1 does not hold.
    void move_main_on() {
        sandbox.git(other, "checkout -q main");
        sandbox.commit_file(other, "later.txt", "later\n", "later on main");
        sandbox.git(other, "push -q origin main");
        sandbox.git(other, std::string("checkout -q ") + BRANCH);
    }

    // "app" made again as a clone of origin with `options` ("--depth 1", "--single-branch"), on
    // the artifact branch: `checkout` makes it there (from what the clone fetched, or from main).
    void reclone(const std::string& options, const std::string& checkout) {
        std::filesystem::remove_all(app);
        sandbox.clone(origin, "app", options);
        sandbox.git(app, "config user.name Test");
        sandbox.git(app, "config user.email test@example.com");
        sandbox.git(app, checkout);
    }
};

// Work that is not committed, in a file no remote commit touches: it must come through every
// sync byte for byte.
constexpr const char* DIRTY = "not committed\n\ttabs, \x01 and CRLF\r\n";

struct Case {
    const char* name;
    std::function<void(SyncTest&)> arrange;
    // What origin's branch ends at: "app" (the local tip), "other" (their tip), "kept" (where it
    // was, the local branch fast-forwarded to it) or "none".
    const char* origin_at;
    bool upstream_set;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SyncStateTest : public SyncTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SyncStateTest, EndsSyncedAndKeepsLocalWork) {
    const Case& c = GetParam();
    c.arrange(*this);
    Sandbox::write_file(app / "README.md", DIRTY);
    Sandbox::write_file(app / "untracked.txt", DIRTY);
    sandbox.git(app, "branch --unset-upstream", /*may_fail=*/true);
    const std::string before =
        sandbox.git_output(origin, "rev-parse -q --verify " + std::string(BRANCH));

    auto synced = sync_app();
    ASSERT_TRUE(synced.ok()) << synced.error().debug_form();
    EXPECT_EQ(*synced, synced_at_head());
    const std::string origin_tip =
        sandbox.git_output(origin, "rev-parse -q --verify " + std::string(BRANCH));
    const std::string at = c.origin_at;
    const std::string want = at == "app"     ? rev(app, "HEAD")
                             : at == "other" ? rev(other, "HEAD")
                             : at == "kept"  ? before
                                             : "";
    EXPECT_EQ(origin_tip, want);
    if (!want.empty()) {
        EXPECT_EQ(rev(app, "HEAD"), origin_tip);
        EXPECT_EQ(rev(app, "refs/remotes/origin/" + std::string(BRANCH)), origin_tip);
    }
    EXPECT_EQ(upstream(), c.upstream_set ? "refs/heads/" + std::string(BRANCH) : "");
    EXPECT_EQ(read_file(app / "README.md"), DIRTY);
    EXPECT_EQ(read_file(app / "untracked.txt"), DIRTY);
}

INSTANTIATE_TEST_SUITE_P(
    States, SyncStateTest,
    ::testing::Values(
        Case{"UpToDate", [](SyncTest& t) { t.publish_branch(); }, "app", false},
        Case{"NoRemoteBranch",
             [](SyncTest& t) { t.sandbox.commit_file(t.app, "feature.txt", "f1\n", "feature"); },
             "app", true},
        Case{"Ahead",
             [](SyncTest& t) {
                 t.publish_branch();
                 t.sandbox.commit_file(t.app, "mine.txt", "m\n", "mine");
             },
             "app", true},
        Case{"Behind",
             [](SyncTest& t) {
                 t.publish_branch();
                 t.push_from_other("theirs.txt", "t\n", "theirs");
                 t.push_from_other("theirs2.txt", "t\n", "theirs again");
             },
             "other", false},
        Case{"Rewritten",
             [](SyncTest& t) {
                 t.publish_branch();
                 t.sandbox.git(t.app, "commit -q --amend -m 'feature one, reworded'");
             },
             "app", false},
        Case{"BehindByThreeDatedBack", [](SyncTest& t) { t.push_dated_back_then_drop(3); }, "kept",
             false},
        Case{"BehindByFortyDatedBack", [](SyncTest& t) { t.push_dated_back_then_drop(40); }, "kept",
             false},
        // Clones cut at depth 1 (every walk stops there) or that fetch one branch
        // (the artifact branch's fetch names its remote-tracking branch itself).
        Case{"BehindInAShallowClone",
             [](SyncTest& t) {
                 t.publish_branch();
                 t.move_main_on();
                 t.reclone("--depth 1 --no-single-branch",
                           std::string("checkout -q ") + SyncTest::BRANCH);
                 t.push_from_other("theirs.txt", "t\n", "theirs");
             },
             "other", false},
        Case{"BehindInASingleBranchClone",
             [](SyncTest& t) {
                 t.publish_branch();
                 t.reclone("--single-branch", "checkout -q -b " + std::string(SyncTest::BRANCH));
                 t.sandbox.git(t.app, std::string("pull -q --ff-only origin ") + SyncTest::BRANCH);
                 t.push_from_other("theirs.txt", "t\n", "theirs");
             },
             "other", false},
        Case{"NoRemoteBranchInAShallowClone",
             [](SyncTest& t) {
                 t.reclone("--depth 1", "checkout -q -b " + std::string(SyncTest::BRANCH));
                 t.sandbox.commit_file(t.app, "feature.txt", "f1\n", "feature");
             },
             "app", true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST_F(SyncTest, DivergedBranchesAreRebasedAndPushedWithTheUpstreamLeftAlone) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    sandbox.git(app, "branch -q -u origin/main");
    Sandbox::write_file(app / "untracked.txt", DIRTY);

    auto synced = sync_app();
    ASSERT_TRUE(synced.ok()) << synced.error().debug_form();
    EXPECT_EQ(*synced, synced_at_head());
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
    EXPECT_EQ(rev(app, "HEAD~1"), rev(other, "HEAD"));
    EXPECT_EQ(upstream(), "refs/heads/main");
    EXPECT_EQ(read_file(app / "untracked.txt"), DIRTY);
}

TEST_F(SyncTest, DivergedBranchesOverUncommittedWorkAreRefused) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    Sandbox::write_file(app / "README.md", DIRTY);
    const std::string before = origin_refs();

    auto synced = sync_app();
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(),
              GitRemoteError::unknown(
                  "Cannot pull: you have uncommitted changes. Please commit them first."));
    EXPECT_EQ(read_file(app / "README.md"), DIRTY);
    EXPECT_EQ(origin_refs(), before);
}

TEST_F(SyncTest, AConflictPausesAndTheNextSyncContinuesAndPushes) {
    publish_branch();
    push_from_other("shared.txt", "one\nTHEIRS\nthree\n", "theirs");
    sandbox.commit_file(app, "shared.txt", "one\nMINE\nthree\n", "mine");
    const std::string before = origin_refs();

    auto paused = sync_app();
    ASSERT_TRUE(paused.ok()) << paused.error().debug_form();
    EXPECT_EQ(*paused, SyncResult(SyncConflicts{}));
    EXPECT_TRUE(rebase_in_progress());
    EXPECT_EQ(origin_refs(), before);

    // Unresolved: still paused, nothing committed or pushed.
    auto again = sync_app();
    ASSERT_TRUE(again.ok()) << again.error().debug_form();
    EXPECT_EQ(*again, SyncResult(SyncConflicts{}));
    EXPECT_EQ(origin_refs(), before);

    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    auto resumed = sync_app();
    ASSERT_TRUE(resumed.ok()) << resumed.error().debug_form();
    EXPECT_EQ(*resumed, synced_at_head());
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(rev(origin, BRANCH), rev(app, "HEAD"));
    EXPECT_EQ(sandbox.git_output(origin, "show " + std::string(BRANCH) + ":shared.txt"),
              "one\nBOTH\nthree");
}

TEST_F(SyncTest, AMessageNeverCommitsIntoAPausedRebase) {
    publish_branch();
    push_from_other("shared.txt", "one\nTHEIRS\nthree\n", "theirs");
    sandbox.commit_file(app, "shared.txt", "one\nMINE\nthree\n", "mine");
    const std::string mine = rev(app, "HEAD");
    ASSERT_EQ(*sync_app(), SyncResult(SyncConflicts{}));
    const std::string before = origin_refs();
    Sandbox::write_file(app / "notes.txt", DIRTY);

    auto unresolved = sync_app(ForcePushPolicy::Auto, "oops");
    ASSERT_FALSE(unresolved.ok());
    EXPECT_EQ(unresolved.error(),
              GitRemoteError::unknown("artifact/TRV-abc123 has unresolved conflicts. Resolve "
                                      "them, then run sync without a message to continue (or "
                                      "abort the rebase); nothing was committed."));
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    sandbox.git(app, "add shared.txt");
    auto paused = sync_app(ForcePushPolicy::Auto, "oops");
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error(),
              GitRemoteError::unknown("artifact/TRV-abc123 has a rebase in progress. Run sync "
                                      "without a message to continue it (or abort the rebase); "
                                      "nothing was committed."));
    EXPECT_TRUE(rebase_in_progress());
    EXPECT_EQ(rev(app, BRANCH), mine);
    EXPECT_EQ(origin_refs(), before);

    // Without a message the rebase goes on; the untracked file stays out of it.
    auto resumed = sync_app();
    ASSERT_TRUE(resumed.ok()) << resumed.error().debug_form();
    EXPECT_EQ(*resumed, synced_at_head());
    EXPECT_EQ(sandbox.git_output(origin, "show " + std::string(BRANCH) + ":shared.txt"),
              "one\nBOTH\nthree");
    EXPECT_EQ(sandbox.git_output(app, "log -1 --format=%s"), "mine");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "?? notes.txt");
}

// A merge, cherry-pick or revert that git stopped is git's to finish: a sync with a message would
// conclude it with a commit of ours and leave git's state behind, one without would take it for a
// paused rebase.
TEST_F(SyncTest, AStoppedMergeCherryPickOrRevertIsRefusedWithOrWithoutAMessage) {
    publish_branch();
    sandbox.git(app, "checkout -q -b side");
    sandbox.commit_file(app, "shared.txt", "one\nTHEIRS\nthree\n", "theirs");
    sandbox.git(app, std::string("checkout -q ") + BRANCH);
    sandbox.commit_file(app, "shared.txt", "one\nMINE\nthree\n", "mine");
    const std::string before = origin_refs();
    const auto state = [&] {
        return sandbox.git_output(app, "ls-files -s") + "|" +
               sandbox.git_output(app, "status --porcelain") + "|" + rev(app, "HEAD");
    };
    // git's command | the word in the refusal | what leaves it again
    const std::vector<std::array<std::string, 3>> operations = {
        {"merge -q side", "merge", "merge --abort"},
        {"cherry-pick side", "cherry-pick", "cherry-pick --abort"},
        {"revert --no-commit HEAD", "revert", "revert --abort"},
    };
    for (const auto& [command, word, abort] : operations) {
        SCOPED_TRACE(command);
        sandbox.git(app, command, /*may_fail=*/true);
        const std::string stopped = state();
        const GitRemoteError refusal = GitRemoteError::unknown(
            "artifact/TRV-abc123 has a " + word +
            " in progress. Finish or abort it with git; nothing was committed.");
        for (const std::optional<std::string>& message :
             {std::optional<std::string>("oops"), std::optional<std::string>()}) {
            auto refused = sync_app(ForcePushPolicy::Auto, message);
            ASSERT_FALSE(refused.ok());
            EXPECT_EQ(refused.error(), refusal);
            EXPECT_EQ(state(), stopped);
        }
        sandbox.git(app, abort);
    }
    EXPECT_EQ(origin_refs(), before);
    EXPECT_FALSE(rebase_in_progress());
}

TEST_F(SyncTest, ARewrittenBranchUnderConfirmPushesNothing) {
    publish_branch();
    sandbox.git(app, "commit -q --amend -m 'feature one, reworded'");
    const std::string before = origin_refs();
    auto synced = sync_app(ForcePushPolicy::Confirm);
    ASSERT_TRUE(synced.ok()) << synced.error().debug_form();
    EXPECT_EQ(*synced, SyncResult(SyncNeedsForcePushConfirmation{rev(app, "HEAD"), 1, 1, false}));
    EXPECT_EQ(origin_refs(), before);
}

TEST_F(SyncTest, AMessageCommitsPendingWorkFirst) {
    publish_branch();
    Sandbox::write_file(app / "new.txt", "new\n");
    auto synced = sync_app(ForcePushPolicy::Auto, "pending work");
    ASSERT_TRUE(synced.ok()) << synced.error().debug_form();
    EXPECT_EQ(*synced, synced_at_head(/*committed=*/true));
    EXPECT_EQ(sandbox.git_output(origin, "log -1 --format=%s " + std::string(BRANCH)),
              "pending work");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
}

TEST_F(SyncTest, OverSmartHttpWithBasicAuthentication) {
    publish_branch();
    const auto server = serve_origin("s3");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    auto refused = sync_app();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), GitRemoteError::auth_required());

    auto synced = sync::sync(app, SyncOptions{.remote = "origin", .branch = BRANCH, .token = "s3"});
    ASSERT_TRUE(synced.ok()) << synced.error().debug_form();
    EXPECT_EQ(*synced, synced_at_head());
    EXPECT_EQ(rev(served_origin(), BRANCH), rev(app, "HEAD"));
    EXPECT_GT(server->stats()->credentialed, 0u);
}

// Over smart HTTP a fetch tells the server what it holds by walking its own history, which in a
// clone of depth 1 ends at the cut: a branch both sides moved is rebased onto origin's commit and
// pushed, and the clone stays cut where it was.
TEST_F(SyncTest, AShallowCloneOverSmartHttp) {
    publish_branch();
    move_main_on();
    reclone("--depth 1 --no-single-branch", std::string("checkout -q ") + BRANCH);
    const std::string cut = read_file(app / ".git" / "shallow");
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    const auto server = serve_origin("s3");

    auto synced = sync::sync(app, SyncOptions{.remote = "origin", .branch = BRANCH, .token = "s3"});
    ASSERT_TRUE(synced.ok()) << synced.error().debug_form();
    EXPECT_EQ(*synced, synced_at_head());
    EXPECT_EQ(rev(served_origin(), BRANCH), rev(app, "HEAD"));
    EXPECT_EQ(rev(app, "HEAD~1"), rev(other, "HEAD"));
    EXPECT_EQ(read_file(app / ".git" / "shallow"), cut);
}

// A damaged commit met while the sync decides (here the published tip, which the divergence
// check walks from) ends it with the damage: read around it, the branch would look up to date
// and the local commit would silently stay unpublished.
TEST_F(SyncTest, ADamagedCommitMetWhileDecidingEndsTheSyncAndPushesNothing) {
    publish_branch();
    const std::string published = rev(app, "HEAD");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    const auto file = app / ".git/objects" / published.substr(0, 2) / published.substr(2);
    ASSERT_TRUE(std::filesystem::exists(file));
    const std::string whole = read_file(file);
    std::filesystem::remove(file);
    Sandbox::write_file(file, whole.substr(0, whole.size() / 2));
    const std::string before = origin_refs();

    auto synced = sync_app();
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), GitRemoteError::unknown("Cannot read the repository at " +
                                                      app.string() + ": object " + published +
                                                      " is damaged (its stream ends early)"));
    EXPECT_EQ(origin_refs(), before);
}

// Origin's new commit held without its tree, as a fetch cut off between the two leaves it: held
// is not whole, so no reference moves and the missing tree is named.
TEST_F(SyncTest, ACommitHeldWithoutItsTreeMovesNoReference) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    const std::string theirs = rev(origin, BRANCH);
    const auto loose = [&](const std::filesystem::path& objects) {
        return objects / theirs.substr(0, 2) / theirs.substr(2);
    };
    ASSERT_TRUE(std::filesystem::exists(loose(origin / "objects")));
    std::filesystem::create_directories(loose(app / ".git/objects").parent_path());
    std::filesystem::copy_file(loose(origin / "objects"), loose(app / ".git/objects"));
    const std::string tracking = rev(app, "refs/remotes/origin/" + std::string(BRANCH));
    const std::string head = rev(app, "HEAD");

    const DamageWatch watch;
    auto synced = sync_app();
    ASSERT_FALSE(synced.ok());
    const std::string tree = rev(origin, theirs + "^{tree}");
    EXPECT_EQ(synced.error().message(), "object " + tree + " is damaged (missing)");
    EXPECT_EQ(watch.text(), "Cannot read the repository at " + app.string() + ": object " + tree +
                                " is damaged (missing)");
    EXPECT_EQ(rev(app, "refs/remotes/origin/" + std::string(BRANCH)), tracking);
    EXPECT_EQ(rev(app, "HEAD"), head);
}

TEST_F(SyncTest, Refusals) {
    publish_branch();
    sandbox.git(app, "checkout -q main");
    auto elsewhere = sync_app();
    ASSERT_FALSE(elsewhere.ok());
    EXPECT_EQ(elsewhere.error(),
              GitRemoteError::unknown("Cannot sync: the current branch is 'main', not "
                                      "'artifact/TRV-abc123'."));

    sandbox.git(app, std::string("checkout -q ") + BRANCH);
    sandbox.git(app, "remote remove origin");
    auto no_remote = sync_app();
    ASSERT_FALSE(no_remote.ok());
    EXPECT_EQ(no_remote.error(), GitRemoteError::no_remote());

    auto no_repository =
        sync::sync(sandbox / "nowhere", SyncOptions{.remote = "origin", .branch = BRANCH});
    ASSERT_FALSE(no_repository.ok());
    EXPECT_EQ(no_repository.error().kind(), GitRemoteError::Kind::Unknown);
    EXPECT_TRUE(no_repository.error().message().starts_with("Failed to open repository at '"));
}

}  // namespace
}  // namespace tarvic::git

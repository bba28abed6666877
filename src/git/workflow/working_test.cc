// Starting and stopping work on an artifact against a real origin: the branch cut from the base or
// taken from origin's copy with its fork point, the worktree folder and its exclusion, the offline
// and unreachable cases, reuse, refused ids, one start at a time and none on a locked branch; and
// the refusals and steps of stopping.
#include "git/workflow/working.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <sstream>

#include "git/fetch/origin_fixture.h"
#include "git/queries/fork_point.h"
#include "git/recovery/artifact_lock.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/unpublished.h"
#include "git/workflow/worktree_add.h"
#include "platform/fd.h"

namespace tarvic::git {
namespace {

using testing::ClosedPort;
using testing::OriginTest;
using testing::read_file;
using testing::Sandbox;

// The same id names the worktree folder, the lock file and the fork-point reference. The fixture's
// BRANCH has to be the "artifact/" branch of this id, since expected() puts the two together in
// one result.
constexpr const char* ID = "TRV-abc123";

// Each test starts with main checked out in `app` and no local BRANCH there. `other` is the second
// clone, through which tests move origin on. Results are compared as whole structs, so a field a
// test does not mention is still checked.
class WorkingTest : public OriginTest {
  public:
    void SetUp() override {
        OriginTest::SetUp();
        // git refuses to delete the branch that is checked out, so main comes first. With the
        // branch gone, a start has to make it and cannot fall back on reuse.
        sandbox.git(app, "checkout -q main");
        sandbox.git(app, std::string("branch -q -D ") + BRANCH);
    }

    // The defaults are the strict case: no working offline, the folder under ".worktrees" and no
    // token. The base is "main" throughout, which expected() relies on.
    Result<StartWorkResult, GitRemoteError> start(
        bool allow_offline = false, std::optional<std::filesystem::path> parent = std::nullopt,
        std::optional<std::string> token = std::nullopt) {
        return working::start_working(app, ID, "main", parent, allow_offline, std::move(token),
                                      warnings);
    }
    std::filesystem::path folder() { return app / ".worktrees" / ID; }
    // Asks git itself for the reference, so the place where the fork point is stored is checked
    // along with its commit.
    std::string fork_point() {
        return sandbox.git_output(
            app, "rev-parse -q --verify refs/tarvic/fork-point/" + std::string(ID));
    }
    // `at` replaces the default folder for a start with its own parent. There is no parameter for
    // kept files, so equality with this result also means that no file was reported as kept.
    StartWorkResult expected(std::uint64_t pulled, std::optional<OfflineReason> reason,
                             std::optional<std::filesystem::path> at = std::nullopt) {
        return working::make_start_work_result(ID, BRANCH, "main", (at ? *at : folder()).string(),
                                               pulled, reason);
    }
    // Changes the URL and nothing else: the remote still exists, so a start must treat this as a
    // network failure and not as a missing remote. The remote-tracking references of earlier
    // fetches stay too.
    void point_origin_at_closed_port(const ClosedPort& closed) {
        sandbox.git(app, "remote set-url origin http://127.0.0.1:" + std::to_string(closed.port()) +
                             "/origin.git");
    }

    // Collects the warnings of every start in one test; it is not emptied between them.
    std::ostringstream warnings;
};

TEST_F(WorkingTest, WithoutOriginTheBranchIsCutFromTheBase) {
    // Removing the remote also removes its remote-tracking references, so the base can be resolved
    // from the local main alone.
    sandbox.git(app, "remote remove origin");
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    // The start succeeds although working offline was not allowed: a repository without origin has
    // nothing to fetch, so that permission is not needed.
    EXPECT_EQ(*started, expected(0, OfflineReason::NoRemoteConfigured));
    EXPECT_EQ(rev(app, BRANCH), rev(app, "main"));
    EXPECT_EQ(fork_point(), rev(app, "main"));
    EXPECT_EQ(sandbox.git_output(folder(), "rev-parse --abbrev-ref HEAD"), BRANCH);
    // The newline on both sides demands a line of its own, so a longer entry that merely contains
    // ".worktrees" does not pass. The empty status below shows that git honours the line;
    // otherwise the folder would be listed as untracked.
    EXPECT_NE(read_file(app / ".git" / "info" / "exclude").find("\n.worktrees\n"),
              std::string::npos);
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(WorkingTest, OriginsCopyIsTakenUpWithItsForkPoint) {
    sandbox.git(other, std::string("checkout -q -b ") + BRANCH);
    // Three commits on top of main are the three pulled commits expected below.
    for (const char* name : {"a", "b", "c"}) sandbox.commit_file(other, name, name, name);
    sandbox.git(other, std::string("push -q origin ") + BRANCH);
    // Read before main moves on: this is the merge base of the artifact branch and main, and it
    // stays so after the later push.
    const std::string left_main = rev(other, "main");
    // The base moved on since the artifact branch left it.
    sandbox.git(other, "checkout -q main");
    sandbox.commit_file(other, "later.txt", "later\n", "later on main");
    sandbox.git(other, "push -q origin main");

    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    EXPECT_EQ(*started, expected(3, std::nullopt));
    EXPECT_EQ(rev(app, BRANCH), rev(other, BRANCH));
    // Origin's main is one commit further by now. Recording that tip would be wrong, because the
    // artifact branch does not contain it.
    EXPECT_EQ(fork_point(), left_main);
    EXPECT_EQ(read_file(folder() / "c"), "c");
}

TEST_F(WorkingTest, WithoutOriginsCopyTheBranchIsCutFromOriginsBase) {
    // `app` has not fetched this commit, and its local main lacks it. The branch can match
    // `other`'s main only if the start fetches first and then prefers origin's copy of the base to
    // the local one.
    sandbox.commit_file(other, "later.txt", "later\n", "later on main");
    sandbox.git(other, "push -q origin main");
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    EXPECT_EQ(*started, expected(0, std::nullopt));
    EXPECT_EQ(rev(app, BRANCH), rev(other, "main"));
    EXPECT_EQ(fork_point(), rev(other, "main"));
}

TEST_F(WorkingTest, AnExistingWorktreeIsAnsweredWithoutTheNetwork) {
    ASSERT_TRUE(start().ok());
    const std::string fork = fork_point();
    // With origin unreachable and working offline not allowed, a start that needed a fetch would
    // fail. Success therefore shows that the existing worktree is answered first, and the absent
    // offline reason that reuse is not reported as working offline.
    ClosedPort closed;
    point_origin_at_closed_port(closed);
    auto again = start();
    ASSERT_TRUE(again.ok()) << again.error().debug_form();
    EXPECT_EQ(*again, expected(0, std::nullopt));
    EXPECT_EQ(fork_point(), fork);
}

TEST_F(WorkingTest, AKeptBranchIsReusedForANewWorktree) {
    ASSERT_TRUE(start().ok());
    // Moves the branch beyond the base, so that reusing it and cutting it anew give different
    // commits.
    sandbox.commit_file(folder(), "work.txt", "w\n", "work");
    const std::string tip = rev(app, BRANCH);
    // git removes the folder and its entry but keeps the branch, which leaves a branch without a
    // worktree.
    sandbox.git(app, "worktree remove .worktrees/" + std::string(ID));
    ClosedPort closed;
    point_origin_at_closed_port(closed);
    auto again = start();
    ASSERT_TRUE(again.ok()) << again.error().debug_form();
    EXPECT_EQ(*again, expected(0, std::nullopt));
    EXPECT_EQ(rev(folder(), "HEAD"), tip);
}

TEST_F(WorkingTest, AnUnreachableOriginFailsUnlessOfflineIsAllowed) {
    ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    point_origin_at_closed_port(closed);
    auto failed = start();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind(), GitRemoteError::Kind::NetworkError);
    // Only the beginning is compared, since the rest of the nested error depends on the network
    // failure met.
    EXPECT_TRUE(failed.error().message().starts_with("Failed to fetch: NetworkError { message: "))
        << failed.error().message();
    // The failed start left no folder, so the offline start below makes a new worktree and does
    // not answer an existing one.
    EXPECT_FALSE(std::filesystem::exists(folder()));

    auto offline = start(/*allow_offline=*/true);
    ASSERT_TRUE(offline.ok()) << offline.error().debug_form();
    EXPECT_EQ(*offline, expected(0, OfflineReason::NetworkUnreachable));
}

TEST_F(WorkingTest, ABaseFetchRefusedForCredentialsIsAuthRequired) {
    const auto server = serve_origin("s3");
    // The server answers but refuses the token, which must come out as AuthRequired and not as the
    // general "Failed to fetch" error. The refused start must not get in the way of the accepted
    // one that follows.
    auto refused = start(false, std::nullopt, "wrong");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), GitRemoteError::auth_required());
    auto accepted = start(false, std::nullopt, "s3");
    ASSERT_TRUE(accepted.ok()) << accepted.error().debug_form();
    EXPECT_EQ(*accepted, expected(0, std::nullopt));
}

TEST_F(WorkingTest, AParentFolderElsewhereLeavesTheExclusionAlone) {
    const std::string exclude = read_file(app / ".git" / "info" / "exclude");
    // The test creates neither folder, so the start has to make the missing parents itself.
    const auto parent = sandbox / "elsewhere" / "trees";
    auto started = start(false, parent);
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    EXPECT_EQ(*started, expected(0, std::nullopt, parent / ID));
    EXPECT_EQ(sandbox.git_output(parent / ID, "rev-parse --abbrev-ref HEAD"), BRANCH);
    // Compared byte for byte with the content read before the start: a worktree outside the
    // repository needs no exclusion.
    EXPECT_EQ(read_file(app / ".git" / "info" / "exclude"), exclude);
}

TEST_F(WorkingTest, AForkPointThatCannotBeWrittenOnlyWarns) {
    // A file where the reference folder has to be.
    Sandbox::write_file(app / ".git" / "refs" / "tarvic", "in the way\n");
    auto started = start();
    // A fork point that cannot be written must not cost the user the branch and the worktree, so
    // the start succeeds and the failure shows on the stream alone.
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    EXPECT_TRUE(
        warnings.str().starts_with("tarvic-git: failed to record fork-point for TRV-abc123: "))
        << warnings.str();
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
}

TEST_F(WorkingTest, RefusedIdsCreateNothing) {
    // Joined to ".worktrees", ".." would lead to the repository itself, "." and "" to the folder
    // of all worktrees, and "a/b" to a nested folder. The last id holds a line break.
    for (const char* id : {"..", ".", "a/b", "", "TRV\n1"}) {
        auto started =
            working::start_working(app, id, "main", std::nullopt, false, std::nullopt, warnings);
        ASSERT_FALSE(started.ok()) << id;
        EXPECT_TRUE(started.error().message().starts_with("Invalid artifact ID")) << id;
    }
    // Not even the parent folder exists, so the id is refused before any path is made from it.
    EXPECT_FALSE(std::filesystem::exists(app / ".worktrees"));
    EXPECT_EQ(sandbox.git_output(app, "branch --list 'artifact/*'"), "");
}

TEST_F(WorkingTest, AStartUnderWayIsRefusedBeforeTheBranchIsMade) {
    // The other start: another open file description holding the lock, as another process would.
    const std::filesystem::path lock = app / ".git" / "tarvic-locks" / ID;
    // The file's text names the command for the refusal message. What keeps others out is the
    // flock taken below, not the file's presence.
    Sandbox::write_file(lock, "start-working");
    auto other = platform::open_fd(lock, O_RDONLY);
    ASSERT_TRUE(other.ok());
    // flock belongs to the open file description, so this lock conflicts with the start's own even
    // within one process. LOCK_NB makes the test fail instead of hang if the lock is already held.
    ASSERT_EQ(::flock(other->get(), LOCK_EX | LOCK_NB), 0);
    auto started = start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), GitRemoteError::unknown(worktree::under_way_text(ID)));
    EXPECT_TRUE(working::is_refusal(started.error(), ID));
    EXPECT_EQ(sandbox.git_output(app, "branch --list 'artifact/*'"), "");
    EXPECT_FALSE(std::filesystem::exists(folder()));

    // Let go, the lock is taken (the file left behind too) and removed as the start ends.
    other->reset();
    started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    EXPECT_EQ(sandbox.git_output(folder(), "status --porcelain"), "");
    EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(WorkingTest, AStartAndAStopOfTheArtifactRefuseEachOtherNamingTheOneUnderWay) {
    // Spells the sentence out instead of calling the code that forms it, so a change of wording is
    // noticed. For a stop it gives "stop-working of TRV-abc123 is under way in another process;
    // try again when it ends."
    const auto under_way = [](std::string_view command) {
        return GitRemoteError::unknown(std::string(command) + " of " + ID +
                                       " is under way in another process; try again when it ends.");
    };
    const auto main = repo::open(app);
    ASSERT_TRUE(main.ok());
    {
        // The lock lasts as long as this object, so the surrounding block sets its span: the
        // refusals inside depend on it, and the next block can take the lock because this one has
        // ended.
        auto stopping = ArtifactLock::take(*main, ID, artifact_command::STOP_WORKING);
        ASSERT_TRUE(stopping.ok()) << stopping.error().debug_form();
        auto started = start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), under_way("stop-working"));
        EXPECT_TRUE(working::is_refusal(started.error(), ID));
        EXPECT_EQ(sandbox.git_output(app, "branch --list 'artifact/*'"), "");
        EXPECT_FALSE(std::filesystem::exists(app / ".git" / "worktrees" / ID));
        // The lock is not reentrant: a second taking is refused even for the same command in the
        // same process.
        auto second = ArtifactLock::take(*main, ID, artifact_command::STOP_WORKING);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error(), under_way("stop-working"));
    }
    {
        auto starting = ArtifactLock::take(*main, ID, artifact_command::START_WORKING);
        ASSERT_TRUE(starting.ok()) << starting.error().debug_form();
        auto stopping = ArtifactLock::take(*main, ID, artifact_command::STOP_WORKING);
        ASSERT_FALSE(stopping.ok());
        EXPECT_EQ(stopping.error(), under_way("start-working"));
    }
    // What a stop cut off left in the file names nobody: its lock went with it.
    const std::filesystem::path lock = app / ".git" / "tarvic-locks" / ID;
    Sandbox::write_file(lock, "stop-working");
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(WorkingTest, ALockOnOriginsCopiesIsNamedBeforeTheFetch) {
    // Origin has the branch: a start that could not fetch it would cut it from the base.
    sandbox.git(other, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(other, "theirs.txt", "theirs\n", "theirs");
    sandbox.git(other, std::string("push -q origin ") + BRANCH);
    // Gives `app` its own remote-tracking copies, the references the two locks below stand beside.
    sandbox.git(app, "fetch -q origin");
    const std::filesystem::path remotes = app / ".git" / "refs" / "remotes" / "origin";
    // git locks a reference by creating its name with ".lock" added. One round locks origin's copy
    // of the branch and the other its copy of the base, and each must stop the start by itself.
    for (const auto& lock : {remotes / (std::string(BRANCH) + ".lock"), remotes / "main.lock"}) {
        SCOPED_TRACE(lock.string());
        Sandbox::write_file(lock, "");
        auto started = start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), GitRemoteError::unknown(lock_files::held_text(lock, app)));
        EXPECT_TRUE(working::is_refusal(started.error(), ID));
        EXPECT_EQ(sandbox.git_output(app, "branch --list 'artifact/*'"), "");
        EXPECT_FALSE(std::filesystem::exists(folder()));
        // The start must leave the lock where it is, since a running git command may own it.
        EXPECT_TRUE(std::filesystem::exists(lock));
        std::filesystem::remove(lock);
    }
    auto started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    // With both locks gone the branch is origin's copy, with the commit a start cut from the base
    // would have missed.
    EXPECT_EQ(rev(app, BRANCH), rev(other, BRANCH));
}

TEST_F(WorkingTest, ALockedBranchIsNamedBeforeAnythingChanges) {
    // A stop-working cut off while it deleted the branch, which a later start would reuse.
    sandbox.git(app, std::string("branch -q ") + BRANCH);
    const std::filesystem::path lock =
        app / ".git" / "refs" / "heads" / (std::string(BRANCH) + ".lock");
    // The lock tests that write an empty file get the same kind of refusal, so it is the file's
    // existence that counts and not its content.
    Sandbox::write_file(lock, rev(app, "main") + "\n");
    auto started = start();
    ASSERT_FALSE(started.ok());
    // The whole text is written out here, while other tests compare with lock_files::held_text.
    // This is the place that fixes the wording.
    EXPECT_EQ(started.error().message(), lock.string() + " exists: a git command is running in " +
                                             app.string() +
                                             ", or one was cut off. If none is running, remove " +
                                             lock.string() + " and run the command again.");
    EXPECT_TRUE(working::is_refusal(started.error(), ID));
    EXPECT_TRUE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(folder()));
    EXPECT_FALSE(std::filesystem::exists(app / ".git" / "worktrees" / ID));

    std::filesystem::remove(lock);
    started = start();
    ASSERT_TRUE(started.ok()) << started.error().debug_form();
    // Refusals and ordinary failures share the unknown kind, so is_refusal has to tell them apart
    // by more than the kind. A failed worktree creation is not a refusal.
    EXPECT_FALSE(working::is_refusal(GitRemoteError::unknown("Failed to create worktree: x"), ID));
}

TEST_F(WorkingTest, StoppingRefusesTheBaseBranches) {
    auto repository = *repo::open(app);
    // The base passed is "develop", so "main" and "master" are refused for their names and not for
    // being the base.
    for (const char* branch : {"develop", "main", "master"}) {
        auto stopped = working::stop_working(repository, branch, "develop", std::nullopt, false);
        ASSERT_FALSE(stopped.ok());
        EXPECT_EQ(stopped.error().text(), "Cannot delete the base branch");
    }
}

TEST_F(WorkingTest, StoppingOnTheCheckedOutBranchSwitchesToTheUpdatedBase) {
    sandbox.git(app, std::string("checkout -q -b ") + BRANCH);
    // This commit is never pushed, yet the stop below succeeds: stop_working refuses uncommitted
    // changes, not unpublished commits. Those are counted separately by count_unpublished_commits.
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    Sandbox::write_file(app / "README.md", "dirty\n");
    auto dirty = working::stop_working(*repo::open(app), BRANCH, "main", std::nullopt, false);
    ASSERT_FALSE(dirty.ok());
    EXPECT_EQ(dirty.error().text(),
              "Cannot delete branch with uncommitted changes. Commit or stash your changes first.");
    // A refusal must come before the checkout of the base, which would otherwise endanger this
    // change.
    EXPECT_EQ(read_file(app / "README.md"), "dirty\n");

    sandbox.git(app, "checkout -q README.md");
    // Puts origin's main ahead of the local one, so that the checks below can tell a base that was
    // pulled after the checkout from one merely checked out.
    sandbox.commit_file(other, "later.txt", "later\n", "later on main");
    sandbox.git(other, "push -q origin main");
    auto stopped = working::stop_working(*repo::open(app), BRANCH, "main", std::nullopt, false);
    ASSERT_TRUE(stopped.ok()) << stopped.error().text();
    EXPECT_EQ(sandbox.git_output(app, "rev-parse --abbrev-ref HEAD"), "main");
    EXPECT_EQ(rev(app, "main"), rev(other, "main"));
    EXPECT_EQ(read_file(app / "later.txt"), "later\n");
    EXPECT_EQ(sandbox.git_output(app, "branch --list 'artifact/*'"), "");
}

TEST_F(WorkingTest, ABranchAKeptWorktreeHoldsCannotBeDeletedAndAMissingOneIsDeleted) {
    ASSERT_TRUE(start().ok());
    // The branch is checked out in the linked worktree and not at `app`, so no base checkout is
    // needed and the deletion itself fails. A caller has to remove the worktree before it deletes
    // the branch.
    auto held = working::stop_working(*repo::open(app), BRANCH, "main", std::nullopt, false);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().kind(), StopWorkingError::Kind::DeleteFailed);
    EXPECT_TRUE(held.error().text().starts_with("Delete failed: ")) << held.error().text();

    // A branch that is already gone counts as success, so a stop can be repeated.
    auto missing =
        working::stop_working(*repo::open(app), "artifact/TRV-zzz999", "main", std::nullopt, false);
    EXPECT_TRUE(missing.ok());
}

TEST_F(WorkingTest, ADeletionThatMeetsALockFileNamesIt) {
    sandbox.git(app, "checkout -q main");
    // The branch is created but not checked out, so the stop goes straight to the deletion and
    // meets the lock there.
    sandbox.git(app, std::string("branch ") + BRANCH + "-x");
    const auto lock = app / ".git/refs/heads" / (std::string(BRANCH) + "-x.lock");
    Sandbox::write_file(lock, "");
    const std::string branch = std::string(BRANCH) + "-x";
    auto held = working::stop_working(*repo::open(app), branch, "main", std::nullopt, false);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().text(), "Delete failed: " + lock_files::held_text(lock, app));
    std::filesystem::remove(lock);
    EXPECT_TRUE(working::stop_working(*repo::open(app), branch, "main", std::nullopt, false).ok());
    EXPECT_EQ(sandbox.git_output(app, "branch --list " + branch), "");
}

TEST_F(WorkingTest, CommitsOnlyTheBranchHasAreCountedUntilPushedOrMerged) {
    // Opens the repository anew for each count, because the git commands in between move the
    // references.
    const auto count = [&] {
        return unpublished::count_unpublished_commits(*repo::open(app), BRANCH, "main");
    };
    EXPECT_EQ(count().value(), 0u);  // no such branch
    sandbox.git(app, std::string("checkout -q -b ") + BRANCH);
    EXPECT_EQ(count().value(), 0u);  // at the base
    sandbox.commit_file(app, "a.txt", "a\n", "a");
    sandbox.commit_file(app, "b.txt", "b\n", "b");
    // Neither a nor b is on origin or on the local main.
    EXPECT_EQ(count().value(), 2u);
    // Origin's copy has the first.
    sandbox.git(app, std::string("push -q origin HEAD~1:refs/heads/") + BRANCH);
    // a is now on origin's copy of the branch, which leaves b. The push also moved the
    // remote-tracking reference in `app`.
    EXPECT_EQ(count().value(), 1u);
    // Origin's base has the second (merged there, a fast-forward).
    sandbox.git(app, "push -q origin HEAD:main");
    EXPECT_EQ(count().value(), 0u);
    // The local base alone has a third.
    sandbox.commit_file(app, "c.txt", "c\n", "c");
    // a and b are on origin's main, so c alone is left.
    EXPECT_EQ(count().value(), 1u);
    // Forcing main is allowed because BRANCH is the one checked out. It puts c on the local base,
    // which is enough for it to count as merged although origin lacks it.
    sandbox.git(app, std::string("branch -f main ") + BRANCH);
    EXPECT_EQ(count().value(), 0u);
}

TEST_F(WorkingTest, AWorktreeHoldingWorkIsNotRemovable) {
    // Before any start there is no worktree, and so nothing to refuse.
    EXPECT_TRUE(working::check_worktree_removable(app, ID).ok());
    ASSERT_TRUE(start().ok());
    EXPECT_TRUE(working::check_worktree_removable(app, ID).ok());
    // The ignore file is committed, since it would otherwise be an untracked file itself. After
    // that build/out.o is the only extra file, and ignored files do not count as work.
    Sandbox::write_file(folder() / ".gitignore", "build/\n");
    sandbox.git(folder(), "add .gitignore");
    sandbox.git(folder(), "commit -q -m ignore");
    std::filesystem::create_directories(folder() / "build");
    Sandbox::write_file(folder() / "build" / "out.o", "ignored\n");
    EXPECT_TRUE(working::check_worktree_removable(app, ID).ok());

    const std::string refusal =
        "Cannot remove worktree with uncommitted changes. Commit or stash your changes first.";
    Sandbox::write_file(folder() / "new.txt", "untracked\n");
    auto untracked = working::check_worktree_removable(app, ID);
    ASSERT_FALSE(untracked.ok());
    EXPECT_EQ(untracked.error(), refusal);
    // Removed so that the next refusal comes from the modified tracked file alone.
    std::filesystem::remove(folder() / "new.txt");
    Sandbox::write_file(folder() / "README.md", "modified\n");
    auto modified = working::check_worktree_removable(app, ID);
    ASSERT_FALSE(modified.ok());
    EXPECT_EQ(modified.error(), refusal);
}

TEST_F(WorkingTest, AWorktreeWhoseIndexOrHeadIsLockedIsNotRemovable) {
    ASSERT_TRUE(start().ok());
    // A linked worktree keeps its index and HEAD here, in the main repository's git directory, so
    // their locks appear here too and not in the worktree's folder.
    const std::filesystem::path entry = app / ".git" / "worktrees" / ID;
    for (const auto& lock : {entry / "index.lock", entry / "HEAD.lock"}) {
        SCOPED_TRACE(lock.string());
        Sandbox::write_file(lock, "");
        auto removable = working::check_worktree_removable(app, ID);
        ASSERT_FALSE(removable.ok());
        // The message names the worktree's folder as the place where git is running, although the
        // lock file lies under `app`.
        EXPECT_EQ(removable.error(), lock_files::held_text(lock, folder()));
        std::filesystem::remove(lock);
    }
    EXPECT_TRUE(working::check_worktree_removable(app, ID).ok());
}

TEST_F(WorkingTest, AnIndexThatCannotBeReadIsNeverTakenForClean) {
    // Checks the two fixed ends of the sentence, as the reason between them comes from the failed
    // read.
    const auto refusal = [](const std::string& text, const std::string& branch) {
        return text.starts_with("Cannot check " + branch + " for uncommitted changes: ") &&
               text.ends_with("; nothing was removed.");
    };
    // The artifact's worktree: refused, its files kept.
    ASSERT_TRUE(start().ok());
    Sandbox::write_file(folder() / "new.txt", "work\n");
    // Seven bytes are too few even for the 12-byte header of a git index, so it cannot be parsed.
    // If that were taken for an empty list of changes, new.txt would be lost with the folder.
    Sandbox::write_file(app / ".git" / "worktrees" / ID / "index", "garbage");
    auto removable = working::check_worktree_removable(app, ID);
    ASSERT_FALSE(removable.ok());
    EXPECT_TRUE(refusal(removable.error(), BRANCH)) << removable.error();
    EXPECT_EQ(read_file(folder() / "new.txt"), "work\n");

    // The code root's own checkout of a branch: nothing is checked out or deleted.
    const std::string other_branch = "artifact/TRV-def456";
    // Checked out at the code root, this branch makes stop_working look for uncommitted changes
    // before it switches to the base.
    sandbox.git(app, "checkout -q -b " + other_branch);
    Sandbox::write_file(app / ".git" / "index", "garbage");
    auto stopped =
        working::stop_working(*repo::open(app), other_branch, "main", std::nullopt, false);
    ASSERT_FALSE(stopped.ok());
    // CheckFailed and not UncommittedChanges: the user learns that the state could not be told,
    // not that there are changes to commit.
    EXPECT_EQ(stopped.error().kind(), StopWorkingError::Kind::CheckFailed);
    EXPECT_TRUE(refusal(stopped.error().text(), other_branch)) << stopped.error().text();
    // symbolic-ref reads HEAD without needing the index, so it still works here and shows that the
    // base was not checked out.
    EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/" + other_branch);
    // The unreadable index must not be replaced by a fresh one either; a checkout would have
    // rewritten it.
    EXPECT_EQ(read_file(app / ".git" / "index"), "garbage");
}

}  // namespace
}  // namespace tarvic::git

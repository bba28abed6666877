// Staging, the plain commit with its fallback identity, and the artifact commit with its trailer
// and branch check, on real repositories.
#include "git/workflow/commit.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/staging.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// A repository on "artifact/TRV-abc123" with an identity in its own configuration.
std::filesystem::path artifact_repository(Sandbox& sandbox) {
    // The identity is set in the repository because the artifact commit has no fallback for it.
    // The branch starts at the commit make_repository left on main, which the tests below also use
    // as the common base of diverging branches.
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "config user.name 'Ada Lovelace'");
    sandbox.git(dir, "config user.email ada@example.com");
    sandbox.git(dir, "checkout -q -b artifact/TRV-abc123");
    return dir;
}

// One commit covers each kind of change: an edit, an addition, a deletion and an ignored file. The
// returned record is then compared with what git itself reads from the repository.
TEST(ArtifactCommit, CommitsEverythingWithTheTrailer) {
    Sandbox sandbox;
    const auto dir = artifact_repository(sandbox);
    // The file has to be in a commit first; otherwise removing it below would leave no deletion to
    // stage.
    sandbox.commit_file(dir, "gone.txt", "bye\n", "add a file to delete");
    Sandbox::write_file(dir / "README.md", "changed\n");
    Sandbox::write_file(dir / "new.txt", "new\n");
    std::filesystem::remove(dir / "gone.txt");
    // The ignore file is itself untracked, so it must show up as an addition while the log file it
    // covers must not.
    Sandbox::write_file(dir / ".gitignore", "*.log\n");
    Sandbox::write_file(dir / "debug.log", "ignored\n");

    // The two line feeds at the end are trimmed before the trailer is added, so the message has
    // one empty line before the trailer and not three.
    auto item = commit::commit_codebase_changes(dir, "Fix parser\n\n", std::string("TRV-abc123"));
    ASSERT_TRUE(item.ok()) << item.error().text;
    EXPECT_EQ(item->hash, sandbox.rev(dir, "HEAD"));
    EXPECT_EQ(item->short_hash, item->hash.substr(0, 7));
    EXPECT_EQ(item->message, "Fix parser\n\nArtifact-Id: TRV-abc123");
    EXPECT_EQ(sandbox.git_output(dir, "log -1 --format=%B"),
              "Fix parser\n\nArtifact-Id: TRV-abc123");
    EXPECT_EQ(item->author, "Ada Lovelace");
    EXPECT_EQ(item->author_email, "ada@example.com");
    EXPECT_EQ(std::to_string(item->timestamp), sandbox.git_output(dir, "log -1 --format=%ct"));
    EXPECT_TRUE(item->is_branch_commit);
    // The counts stay zero although four files change in this commit, because commit_all does not
    // compute them.
    EXPECT_EQ(item->additions, 0u);
    EXPECT_EQ(item->deletions, 0u);
    EXPECT_EQ(item->file_count, 0u);
    EXPECT_TRUE(item->files.empty());
    EXPECT_FALSE(item->files_truncated);
    EXPECT_EQ(item->artifact_ids, std::vector<std::string>{"TRV-abc123"});
    // Everything went in, the deletion too; the ignored file stayed out.
    EXPECT_EQ(sandbox.git_output(dir, "status --porcelain"), "");
    EXPECT_EQ(sandbox.git_output(dir, "show --name-status --format= HEAD"),
              "A\t.gitignore\nM\tREADME.md\nD\tgone.txt\nA\tnew.txt");
}

// Goes through the checks of final_message one by one: a wrong branch, no id at all, a detached
// HEAD and a malformed id.
TEST(ArtifactCommit, RefusesAnotherBranchAndCommitsAnyBranchWithoutAnId) {
    Sandbox sandbox;
    const auto dir = artifact_repository(sandbox);
    sandbox.git(dir, "checkout -q main");
    auto refused = commit::commit_codebase_changes(dir, "x", std::string("TRV-abc123"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text,
              "Not on artifact branch. Current: main, expected: artifact/TRV-abc123");

    auto plain = commit::commit_codebase_changes(dir, "Plain message", std::nullopt);
    ASSERT_TRUE(plain.ok()) << plain.error().text;
    EXPECT_EQ(plain->message, "Plain message");
    EXPECT_TRUE(plain->artifact_ids.empty());
    // One commit from make_repository and the plain one: the refused call before it added none.
    EXPECT_EQ(sandbox.git_output(dir, "rev-list --count HEAD"), "2");

    // Without a current branch there is nothing to compare with the id, so the error of the branch
    // lookup comes through unchanged.
    sandbox.git(dir, "checkout -q --detach");
    EXPECT_EQ(commit::commit_codebase_changes(dir, "x", std::string("TRV-abc123")).error().text,
              "Repository is in detached HEAD state");
    // HEAD is still detached here, so this text also shows that the id is checked before the
    // branch.
    EXPECT_TRUE(commit::commit_codebase_changes(dir, "x", std::string("../x"))
                    .error()
                    .text.starts_with("Invalid artifact ID "));
}

// Three failures at different depths: no identity, no commit to build on, and no repository to
// open.
TEST(ArtifactCommit, NeedsAnIdentityAndAHead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // Holds only while libgit2 finds no user name and email in any configuration it reads, so the
    // sandbox must keep the machine's own settings out.
    auto no_identity = commit::commit_codebase_changes(dir, "x", std::nullopt);
    ASSERT_FALSE(no_identity.ok());
    EXPECT_TRUE(no_identity.error().text.starts_with("Failed to get signature: "))
        << no_identity.error().text;

    // The identity is set so that the call gets past the signature and fails at the parent lookup,
    // which comes after it in commit_all.
    const auto empty = sandbox.make_empty_repository("empty");
    sandbox.git(empty, "config user.name A");
    sandbox.git(empty, "config user.email a@example.com");
    Sandbox::write_file(empty / "a.txt", "a\n");
    EXPECT_EQ(commit::commit_codebase_changes(empty, "x", std::nullopt).error().text,
              "Failed to get HEAD: reference 'refs/heads/main' not found; class=Reference (4); "
              "code=UnbornBranch (-9)");
    EXPECT_TRUE(commit::commit_codebase_changes(sandbox / "nothing", "x", std::nullopt)
                    .error()
                    .text.starts_with("Failed to open repository: "));
}

// Both branches add shared.txt with different text on top of the same base, so the rebase stops at
// a conflict. The commit is then tried twice, with the conflict open and with it resolved.
TEST(ArtifactCommit, NeverCommitsIntoAPausedRebase) {
    Sandbox sandbox;
    const auto dir = artifact_repository(sandbox);
    sandbox.commit_file(dir, "shared.txt", "mine\n", "mine");
    sandbox.git(dir, "checkout -q -b theirs main");
    sandbox.commit_file(dir, "shared.txt", "theirs\n", "theirs");
    sandbox.git(dir, "checkout -q artifact/TRV-abc123");
    const std::string mine = sandbox.rev(dir, "HEAD");
    // git exits with an error when a rebase stops at a conflict, so failure is allowed here; the
    // check after it proves that the rebase really is paused.
    sandbox.git(dir, "rebase -q theirs", /*may_fail=*/true);
    ASSERT_TRUE(std::filesystem::exists(dir / ".git" / "rebase-merge"));
    Sandbox::write_file(dir / "notes.txt", "untracked\n");
    // Index entries with their conflict stages, the working tree status and both commits in one
    // text, so a single comparison shows that nothing moved.
    const auto state = [&] {
        return sandbox.git_output(dir, "ls-files -s") + "|" +
               sandbox.git_output(dir, "status --porcelain") + "|" +
               sandbox.git_output(dir, "rev-parse HEAD artifact/TRV-abc123");
    };

    const std::string unmerged = state();
    // A rebase detaches HEAD, yet the branch check has to pass for this refusal to appear: the
    // current branch name must still be the one being rebased.
    auto conflicts = commit::commit_codebase_changes(dir, "oops", std::string("TRV-abc123"));
    ASSERT_FALSE(conflicts.ok());
    EXPECT_EQ(conflicts.error().text,
              "artifact/TRV-abc123 has unresolved conflicts. Resolve them, then run sync without "
              "a message to continue (or abort the rebase); nothing was committed.");
    EXPECT_EQ(conflicts.error().blocker, staging::CommitBlocker::UnresolvedConflicts);
    EXPECT_EQ(state(), unmerged);
    EXPECT_EQ(sandbox.rev(dir, "artifact/TRV-abc123"), mine);

    // Resolved and staged, the rebase still paused: the plain commit of the sync pipeline too.
    Sandbox::write_file(dir / "shared.txt", "both\n");
    // Adding the file replaces its conflict stages with one normal entry. That changes the blocker
    // from unresolved conflicts to the paused rebase alone.
    sandbox.git(dir, "add shared.txt");
    const std::string staged = state();
    // Without an id the branch in the text comes from the repository lookup in check_committable,
    // not from the argument.
    auto paused = commit::commit_codebase_changes(dir, "oops", std::nullopt);
    ASSERT_FALSE(paused.ok());
    EXPECT_EQ(paused.error().text,
              "artifact/TRV-abc123 has a rebase in progress. Run sync without a message to "
              "continue it (or abort the rebase); nothing was committed.");
    EXPECT_EQ(paused.error().blocker, staging::CommitBlocker::RebaseInProgress);
    EXPECT_EQ(staging::commit_blocker(*repo::open(dir), "").value(),
              staging::CommitBlocker::RebaseInProgress);
    EXPECT_EQ(state(), staged);
    EXPECT_TRUE(std::filesystem::exists(dir / ".git" / "rebase-merge"));
    EXPECT_EQ(sandbox.rev(dir, "artifact/TRV-abc123"), mine);
}

// A repository on the artifact branch where git has stopped an operation and waits for its
// commit: the operation's git commands (run after a side branch changed shared.txt).
struct StoppedCase {
    const char* name;
    std::vector<std::string> commands;
    staging::CommitBlocker blocker;
    // How the refusal text names the operation; the rest of the sentence is the same for all
    // cases.
    const char* word;
};

// Each operation is tried both with conflicts and with none left. In the conflicted cases the
// blocker still names the operation, not the conflicts, since the way out is to finish or abort it
// with git.
TEST(ArtifactCommit, LeavesAMergeCherryPickOrRevertThatGitStoppedToGit) {
    using staging::CommitBlocker;
    // "side" conflicts because it adds shared.txt with other text, while "clean" touches only its
    // own file. Reverting HEAD~1 conflicts because that commit added shared.txt and HEAD changed
    // it since; reverting HEAD just turns "mine again" back into "mine" and applies without
    // conflict.
    const std::vector<StoppedCase> cases = {
        {"merge with conflicts", {"merge -q side"}, CommitBlocker::MergeInProgress, "merge"},
        {"merge waiting for its commit",
         {"merge -q --no-commit --no-ff clean"},
         CommitBlocker::MergeInProgress,
         "merge"},
        {"cherry-pick with conflicts",
         {"cherry-pick side"},
         CommitBlocker::CherryPickInProgress,
         "cherry-pick"},
        {"cherry-pick resolved",
         {"cherry-pick side", "checkout --theirs shared.txt", "add shared.txt"},
         CommitBlocker::CherryPickInProgress,
         "cherry-pick"},
        {"revert with conflicts",
         {"revert --no-edit HEAD~1"},
         CommitBlocker::RevertInProgress,
         "revert"},
        {"revert waiting for its commit",
         {"revert --no-commit HEAD"},
         CommitBlocker::RevertInProgress,
         "revert"},
    };
    for (const StoppedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case, so that an operation left stopped by one cannot be seen by
        // the next.
        Sandbox sandbox;
        const auto dir = artifact_repository(sandbox);
        sandbox.git(dir, "checkout -q -b side");
        sandbox.commit_file(dir, "shared.txt", "theirs\n", "theirs");
        // Branches off before the two "mine" commits below, so the histories diverge and the merge
        // needs a commit of its own to wait for.
        sandbox.git(dir, "checkout -q -b clean artifact/TRV-abc123");
        sandbox.commit_file(dir, "clean.txt", "clean\n", "clean");
        sandbox.git(dir, "checkout -q artifact/TRV-abc123");
        sandbox.commit_file(dir, "shared.txt", "mine\n", "mine");
        sandbox.commit_file(dir, "shared.txt", "mine again\n", "mine again");
        // Conflicts make git exit with an error, so every command may fail; the check of
        // stopped_operation below catches a setup that did not stop as intended.
        for (const std::string& command : c.commands) sandbox.git(dir, command, true);
        // The three pseudo-references are what git resumes from. Including them shows that the
        // refusal leaves the operation ready to be finished or aborted; one that does not exist
        // adds only an empty part.
        const auto state = [&] {
            return sandbox.git_output(dir, "ls-files -s") + "|" +
                   sandbox.git_output(dir, "status --porcelain") + "|" +
                   sandbox.git_output(dir, "rev-parse HEAD artifact/TRV-abc123") + "|" +
                   sandbox.git_output(dir, "rev-parse -q --verify MERGE_HEAD") + "|" +
                   sandbox.git_output(dir, "rev-parse -q --verify CHERRY_PICK_HEAD") + "|" +
                   sandbox.git_output(dir, "rev-parse -q --verify REVERT_HEAD");
        };
        const std::string before = state();
        EXPECT_EQ(staging::stopped_operation(*repo::open(dir)), c.blocker);

        auto refused = commit::commit_codebase_changes(dir, "oops", std::string("TRV-abc123"));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text, "artifact/TRV-abc123 has a " + std::string(c.word) +
                                            " in progress. Finish or abort it with git; nothing "
                                            "was committed.");
        EXPECT_EQ(refused.error().blocker, c.blocker);
        // The three operations share one status, so a caller that needs to tell them apart has to
        // look at the blocker or the text.
        EXPECT_EQ(staging::commit_blocker_status(c.blocker), "operation_in_progress");
        EXPECT_EQ(state(), before);
    }
}

// A checkout where git leaves index entries alone: files outside a sparse checkout
// (skip-worktree, absent on disk) and files marked assume-unchanged (one edited, one deleted).
std::filesystem::path flagged_checkout(Sandbox& sandbox, const std::string& name) {
    const auto dir = sandbox.make_repository(name);
    sandbox.git(dir, "config user.name A");
    sandbox.git(dir, "config user.email a@example.com");
    // Two depths, so that a whole tree below "a" has to survive staging and not just the files
    // directly in it.
    sandbox.commit_file(dir, "a/outside.txt", "outside\n", "outside");
    sandbox.commit_file(dir, "a/deep/outside.txt", "deep\n", "deep outside");
    sandbox.commit_file(dir, "assumed.txt", "assumed\n", "assumed");
    sandbox.commit_file(dir, "assumed-gone.txt", "assumed\n", "assumed, to delete");
    sandbox.commit_file(dir, "kept.txt", "kept\n", "kept");
    // The patterns keep everything except the top-level directory "a". git then removes its files
    // from disk but keeps their index entries.
    sandbox.git(dir, "sparse-checkout set --no-cone '/*' '!/a/'");
    sandbox.git(dir, "update-index --assume-unchanged assumed.txt assumed-gone.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    Sandbox::write_file(dir / "assumed.txt", "edited\n");
    std::filesystem::remove(dir / "assumed-gone.txt");
    // This edit and the new file below are what staging should pick up; the changes to the two
    // assumed files should not be.
    Sandbox::write_file(dir / "kept.txt", "edited\n");
    Sandbox::write_file(dir / "new.txt", "new\n");
    return dir;
}

// A git lock in the commit's way, stale or a running git command's: the commit, and the plain
// one of the sync, name it with the lock's path in place of libgit2's text, and change nothing.
TEST(ArtifactCommit, ALockInTheWayIsNamed) {
    Sandbox sandbox;
    const auto dir = artifact_repository(sandbox);
    const auto git_dir = dir / ".git";
    // The two locks stop the commit at different steps: the index lock during staging, the branch
    // lock only when git_commit_create moves the branch. Both must lead to the same kind of text.
    for (const auto& lock :
         {git_dir / "index.lock", git_dir / "refs/heads/artifact/TRV-abc123.lock"}) {
        SCOPED_TRACE(lock.string());
        // In the second round the file already has this text from the first round's commit. The
        // commit at the end of the loop still succeeds, as it needs no change.
        Sandbox::write_file(dir / "README.md", "changed\n");
        const std::string head = sandbox.rev(dir, "HEAD");
        // An empty file is enough, because git's locks work by the file's existence.
        Sandbox::write_file(lock, "");
        const std::string held = lock_files::held_text(lock, dir);
        auto refused = commit::commit_codebase_changes(dir, "x", std::string("TRV-abc123"));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().text, held);
        auto plain = staging::create_commit(*repo::open(dir), "x");
        ASSERT_FALSE(plain.ok());
        EXPECT_EQ(plain.error(), held);
        EXPECT_EQ(sandbox.rev(dir, "HEAD"), head);
        std::filesystem::remove(lock);
        // The same call succeeds once the file is gone, so the lock was the only obstacle.
        ASSERT_TRUE(commit::commit_codebase_changes(dir, "x", std::string("TRV-abc123")).ok());
    }
}

// git's own "add -A" supplies the expected tree. A tree id depends on content alone, so it can be
// compared across repositories whose commits differ.
TEST(StageAll, StagesWhatGitAddAllStages) {
    Sandbox sandbox;
    const auto by_git = flagged_checkout(sandbox, "by-git");
    sandbox.git(by_git, "add -A");
    const std::string want = sandbox.git_output(by_git, "write-tree");

    // Each way of staging gets a checkout of its own, since staging changes the index the next one
    // would start from.
    const auto staged = flagged_checkout(sandbox, "staged");
    ASSERT_TRUE(staging::stage_all(*repo::open(staged)).ok());
    EXPECT_EQ(sandbox.git_output(staged, "write-tree"), want);

    const auto plain = flagged_checkout(sandbox, "plain");
    // No stage_all before this call: create_commit has to do the staging itself for the trees to
    // match.
    ASSERT_TRUE(staging::create_commit(*repo::open(plain), "sync").ok());
    EXPECT_EQ(sandbox.rev(plain, "HEAD^{tree}"), want);

    const auto artifact = flagged_checkout(sandbox, "artifact");
    auto item = commit::commit_codebase_changes(artifact, "commit", std::nullopt);
    ASSERT_TRUE(item.ok()) << item.error().text;
    EXPECT_EQ(sandbox.rev(artifact, "HEAD^{tree}"), want);
    // The file is absent on disk, so staging that ignored the skip-worktree flag would have
    // committed its deletion.
    EXPECT_EQ(sandbox.git_output(artifact, "show HEAD:a/deep/outside.txt"), "deep");
    // git sees nothing left to commit, and the flags are still there.
    EXPECT_EQ(sandbox.git_output(artifact, "status --porcelain"), "");
    // In this listing "S" marks a skip-worktree entry and a lower-case letter an assume-unchanged
    // one. Losing either flag would make later git commands see those files as deleted or edited.
    EXPECT_EQ(sandbox.git_output(artifact, "ls-files -v a assumed.txt"),
              "S a/deep/outside.txt\nS a/outside.txt\nh assumed.txt");
}

// Unlike the artifact commit, this one works without a configured identity and on a branch without
// commits.
TEST(PlainCommit, FallbackIdentityAndARootCommit) {
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("fresh");
    Sandbox::write_file(dir / "a.txt", "a\n");
    auto repository = repo::open(dir);
    ASSERT_TRUE(staging::stage_all(*repository).ok());
    EXPECT_EQ(sandbox.git_output(dir, "diff --cached --name-only"), "a.txt");
    auto id = staging::create_commit(*repository, "Sync changes");
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(id->hex(), sandbox.rev(dir, "HEAD"));
    // Nothing follows the last bar because the commit has no parent.
    EXPECT_EQ(sandbox.git_output(dir, "log -1 '--format=%an|%ae|%B|%P'"),
              "Tarvic User|tarvic@localhost|Sync changes|");

    // A second commit has the first as its parent and the configured identity.
    sandbox.git(dir, "config user.name Bea");
    // Only the name has been configured by now, so the new commit mixes "Bea" with the fallback
    // email. It is also staged by create_commit alone.
    Sandbox::write_file(dir / "b.txt", "b\n");
    ASSERT_TRUE(staging::create_commit(*repo::open(dir), "More").ok());
    EXPECT_EQ(sandbox.git_output(dir, "log -1 '--format=%an|%ae|%P'"),
              "Bea|tarvic@localhost|" + id->hex());
}

// Name and email fall back separately: setting only the email must leave the fallback name in
// place.
TEST(Signature, ConfiguredOrFallback) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    auto fallback = staging::get_signature(*repo::open(dir));
    ASSERT_TRUE(fallback.ok());
    EXPECT_STREQ((*fallback)->name, "Tarvic User");
    EXPECT_STREQ((*fallback)->email, "tarvic@localhost");
    sandbox.git(dir, "config user.email me@example.com");
    // Opened again after the change, so the result does not depend on an older handle noticing the
    // new configuration.
    auto configured = staging::get_signature(*repo::open(dir));
    EXPECT_STREQ((*configured)->name, "Tarvic User");
    EXPECT_STREQ((*configured)->email, "me@example.com");
}

}  // namespace
}  // namespace tarvic::git

// Opening repositories, the current branch (also mid-rebase), repository state, commit walks, the
// base-resolution rule and the forced checkout, on real repositories.
#include "git/repo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "git/fetch/fetch.h"
#include "git/queries/ancestry.h"
#include "git/test_repo.h"
#include "git/workflow/revert.h"
#include "git/workflow/worktree.h"
#include "tests/support/missing.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

TEST(OpenRepository, RefusesADirectoryThatIsNoRepository) {
    Sandbox sandbox;
    const auto plain = sandbox / "plain";
    // The folder exists, so the refusal is about the missing repository and not about a missing
    // path.
    std::filesystem::create_directories(plain);
    auto opened = repo::open_repository(plain);
    ASSERT_FALSE(opened.ok());
    // The whole text is compared: the wrapper's own prefix, then git's message with its class and
    // code, which callers show as it stands.
    EXPECT_EQ(opened.error(), "Failed to open repository at '" + plain.string() +
                                  "': could not find repository from '" + plain.string() +
                                  "'; class=Repository (6); code=NotFound (-3)");
}

TEST(OpenRepository, DoesNotLookInParentDirectories) {
    Sandbox sandbox;
    const auto repo_dir = sandbox.make_repository("app");
    // A folder inside the working tree: git commands run there would find the repository above it.
    std::filesystem::create_directories(repo_dir / "src");
    EXPECT_FALSE(repo::open(repo_dir / "src").ok());
    // The same code as for a folder outside any repository, so a subfolder is treated as "no
    // repository here".
    EXPECT_EQ(repo::open(repo_dir / "src").error().code, -3);
    ASSERT_TRUE(repo::discover(repo_dir / "src").has_value());
    // canonical() drops the slash libgit2 puts at the end of the working directory, which would
    // make the two paths differ.
    EXPECT_EQ(std::filesystem::canonical(*repo::discover(repo_dir / "src")->workdir()), repo_dir);
}

TEST(CurrentBranch, NamesTheBranchOrRefusesADetachedHead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    auto repository = repo::open(dir);
    ASSERT_TRUE(repository.ok());
    EXPECT_EQ(repo::get_current_branch_name(*repository).value(), "main");

    sandbox.git(dir, "checkout -q -b artifact/TRV-abc123");
    // The part after "refs/heads/" is kept whole, slash included. The repository is opened afresh
    // after the git command has moved HEAD.
    EXPECT_EQ(repo::get_current_branch_name(*repo::open(dir)).value(), "artifact/TRV-abc123");

    // Detached without any rebase, so there is no "head-name" file to fall back on and the refusal
    // is reached.
    sandbox.git(dir, "checkout -q --detach");
    auto detached = repo::get_current_branch_name(*repo::open(dir));
    ASSERT_FALSE(detached.ok());
    EXPECT_EQ(detached.error(), "Repository is in detached HEAD state");
}

TEST(CurrentBranch, AnUnbornBranchHasNoHead) {
    Sandbox sandbox;
    const auto dir = sandbox / "empty";
    std::filesystem::create_directories(dir);
    // HEAD names refs/heads/main, but that reference does not exist before the first commit.
    sandbox.git(dir, "init -q -b main");
    auto branch = repo::get_current_branch_name(*repo::open(dir));
    ASSERT_FALSE(branch.ok());
    // The failure comes from resolving HEAD, so it has the "Failed to get HEAD" prefix and is not
    // confused with a detached HEAD.
    EXPECT_EQ(branch.error(),
              "Failed to get HEAD: reference 'refs/heads/main' not found; class=Reference (4); "
              "code=UnbornBranch (-9)");
}

TEST(CurrentBranch, NamesTheBranchBeingRebased) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b feature");
    // Both branches rewrite README.md from the same commit, which makes the rebase below stop on a
    // conflict.
    sandbox.commit_file(dir, "README.md", "feature\n", "feature change");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "README.md", "main\n", "main change");
    sandbox.git(dir, "checkout -q feature");
    // Stops on the conflict with a detached HEAD.
    sandbox.git(dir, "rebase --merge main", /*may_fail=*/true);
    // Checks the setup first: "--merge" selects the backend that keeps its state in
    // "rebase-merge", the only folder the branch name is read from.
    ASSERT_TRUE(std::filesystem::exists(dir / ".git" / "rebase-merge" / "head-name"));
    // HEAD is detached at this point, so the name can only have come from the file's
    // "refs/heads/feature".
    EXPECT_EQ(repo::get_current_branch_name(*repo::open(dir)).value(), "feature");
}

TEST(LocalBranch, InvalidNamesAreNoBranch) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "branch artifact/TRV-1");
    auto repository = repo::open(dir);
    EXPECT_TRUE(repo::local_branch_exists(*repository, "artifact/TRV-1").value());
    EXPECT_FALSE(repo::local_branch_exists(*repository, "artifact/TRV-2").value());
    // The space, "~" and ":" are forbidden in reference names. The lookup rejects the name as
    // invalid, and that must come out as false, not as an error.
    EXPECT_FALSE(repo::local_branch_exists(*repository, "artifact/a b~1:").value());
    // The length 16 is given because a string built from the literal alone would end at the NUL:
    // 14 characters of name, the NUL and "x". Cut at the NUL it would name artifact/TRV-1, which
    // exists, and the answer would wrongly be true.
    EXPECT_FALSE(
        repo::local_branch_exists(*repository, std::string("artifact/TRV-1\0x", 16)).value());
}

TEST(OpenRepository, RefusesARepositoryOwnedByAnotherUser) {
    // Changing a file's owner to another user takes root; the test also needs the repository's
    // owner to differ from the user running it.
    TARVIC_REQUIRE(::geteuid() == 0, "root, to give a repository to another uid");
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    ASSERT_EQ(std::system(("chown -R 54321:54321 " + testing::shell_quote(dir.string())).c_str()),
              0);
    auto opened = repo::open_repository(dir);
    ASSERT_FALSE(opened.ok());
    // The message libgit2 gives for the missing "safe.directory" setting is replaced: class Config
    // stays, while code and text are those of an ownership refusal.
    EXPECT_EQ(opened.error(), "Failed to open repository at '" + dir.string() +
                                  "': repository path '" + dir.string() +
                                  "' is not owned by current user; class=Config (7); "
                                  "code=Owner (-36)");
    // The code callers branch on: -36, not the -3 that stands for a missing repository.
    EXPECT_EQ(repo::open(dir).error().code, -36);
    // Not mistaken for "no repository here".
    EXPECT_FALSE(worktree::artifact_has_active_worktree(dir, "TRV-1").ok());
}

TEST(RebaseInProgress, RebaseMergeAndCherryPickCount) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_FALSE(repo::check_rebase_in_progress(*repo::open(dir)));
    sandbox.git(dir, "checkout -q -b feature");
    sandbox.commit_file(dir, "README.md", "feature\n", "feature change");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "README.md", "main\n", "main change");

    // Conflicts in README.md, so the merge stops before its commit and MERGE_HEAD stays behind.
    sandbox.git(dir, "merge feature", /*may_fail=*/true);
    EXPECT_TRUE(repo::check_rebase_in_progress(*repo::open(dir)));
    sandbox.git(dir, "merge --abort");
    // Back to false after the abort, which shows that the next true comes from the cherry-pick and
    // not from leftovers of the merge.
    EXPECT_FALSE(repo::check_rebase_in_progress(*repo::open(dir)));

    // The same conflict again, this time recorded by CHERRY_PICK_HEAD.
    sandbox.git(dir, "cherry-pick feature", /*may_fail=*/true);
    EXPECT_TRUE(repo::check_rebase_in_progress(*repo::open(dir)));
    sandbox.git(dir, "cherry-pick --abort");

    sandbox.git(dir, "checkout -q feature");
    // No backend is named here: whichever git uses by default, its folder is one of the two that
    // are looked for.
    sandbox.git(dir, "rebase main", /*may_fail=*/true);
    EXPECT_TRUE(repo::check_rebase_in_progress(*repo::open(dir)));
}

TEST(RebaseInProgress, IsPerWorktree) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // The path is relative to the repository, so the worktree lies beside it, at the sandbox's
    // "wt".
    sandbox.git(dir, "worktree add -q -b other ../wt");
    sandbox.commit_file(sandbox / "wt", "README.md", "other\n", "other change");
    sandbox.commit_file(dir, "README.md", "main\n", "main change");
    sandbox.git(sandbox / "wt", "rebase main", /*may_fail=*/true);
    // The rebase state is in the worktree's own git directory, under the main one's "worktrees"
    // folder.
    EXPECT_TRUE(repo::check_rebase_in_progress(*repo::open(sandbox / "wt")));
    // The main worktree shares the objects and branches but not that state, so work there is not
    // held up by a rebase elsewhere.
    EXPECT_FALSE(repo::check_rebase_in_progress(*repo::open(dir)));
}

TEST(AheadBehind, AgainstOriginsCopy) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    auto repository = repo::open(dir);
    // With no branch to compare against, the counts are zero rather than an error.
    EXPECT_EQ(ancestry::count_ahead_behind(*repository, std::nullopt), (AheadBehind{0, 0}));
    EXPECT_EQ(ancestry::count_ahead_behind(*repository, std::string("main")), (AheadBehind{0, 0}));

    // One commit on origin that we lack, two of ours that origin lacks.
    const auto other = sandbox.clone(sandbox / "app.git", "other");
    sandbox.commit_file(other, "theirs.txt", "x\n", "theirs");
    sandbox.git(other, "push -q origin main");
    // The comparison uses the local copy of origin's branch, so the pushed commit counts only
    // after this fetch.
    sandbox.git(dir, "fetch -q origin");
    sandbox.commit_file(dir, "a.txt", "a\n", "a");
    sandbox.commit_file(dir, "b.txt", "b\n", "b");
    // Ahead comes first: "a" and "b" are ours alone, "theirs" is origin's alone.
    EXPECT_EQ(ancestry::count_ahead_behind(*repo::open(dir), std::string("main")),
              (AheadBehind{2, 1}));

    // A branch origin does not have.
    sandbox.git(dir, "branch local-only");
    // Nothing to compare with gives zeros too, not a count of all the branch's commits.
    EXPECT_EQ(ancestry::count_ahead_behind(*repo::open(dir), std::string("local-only")),
              (AheadBehind{0, 0}));
}

TEST(BaseCommit, OriginFirstExceptForArtifactBranches) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    const std::string origin_main = sandbox.rev(dir, "main");
    // Local main moves one commit past origin's copy; while both were equal, the order of the
    // attempts could not be seen.
    sandbox.commit_file(dir, "local.txt", "l\n", "local main moves on");
    const std::string local_main = sandbox.rev(dir, "main");
    auto repository = repo::open(dir);
    // The older commit is the right answer: origin's copy wins although the local branch is ahead.
    EXPECT_EQ(repo::resolve_base_commit(*repository, "main")->hex(), origin_main);

    // An artifact branch: the local one wins over origin's copy.
    sandbox.git(dir, "branch artifact/TRV-abc123");
    // Pushes the older commit under the artifact branch's name, so origin's copy differs from the
    // local branch, which was made at local main.
    sandbox.git(dir, "push -q origin " + origin_main + ":refs/heads/artifact/TRV-abc123");
    sandbox.git(dir, "fetch -q origin");
    EXPECT_EQ(repo::resolve_base_commit(*repo::open(dir), "artifact/TRV-abc123")->hex(),
              local_main);

    // Only a local branch: found second.
    sandbox.git(dir, "branch topic");
    // The branch was never pushed, so the attempt at origin's copy fails and the local one
    // answers.
    EXPECT_EQ(repo::resolve_base_commit(*repo::open(dir), "topic")->hex(), local_main);

    // Neither: the second attempt's error.
    auto missing = repo::resolve_base_commit(*repo::open(dir), "nothing");
    ASSERT_FALSE(missing.ok());
    // The message names refs/heads/nothing: for an ordinary name the local branch is the second
    // attempt, and the first error, about origin's copy, is dropped.
    EXPECT_EQ(missing.error().text(),
              "revspec 'refs/heads/nothing' not found; class=Reference (4); code=NotFound (-3)");
}

TEST(MergeBase, OfTheHeadAndTheBase) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // The commit both branches start from. Each then gets one commit of its own, so neither tip is
    // an ancestor of the other and the merge base is exactly this one.
    const std::string fork = sandbox.rev(dir, "main");
    sandbox.git(dir, "checkout -q -b feature");
    sandbox.commit_file(dir, "f.txt", "f\n", "feature");
    const std::string head = sandbox.rev(dir, "HEAD");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "m.txt", "m\n", "main");
    auto repository = repo::open(dir);
    const ObjectId head_id = *repo::resolve_commit(*repository, head);
    // This repository has no origin, so "main" is found through the second, local attempt.
    EXPECT_EQ(repo::resolve_merge_base(*repository, "main", head_id)->hex(), fork);
    // A base that does not resolve fails the whole call before any merge base is looked for.
    EXPECT_FALSE(repo::resolve_merge_base(*repository, "nothing", head_id).ok());
}

TEST(CommitsBetween, ListsAndCountsTheWalk) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::string base = sandbox.rev(dir, "HEAD");
    sandbox.commit_file(dir, "a.txt", "a\n", "a");
    const std::string a = sandbox.rev(dir, "HEAD");
    sandbox.commit_file(dir, "b.txt", "b\n", "b");
    const std::string b = sandbox.rev(dir, "HEAD");
    auto repository = repo::open(dir);
    const ObjectId tip = *repo::resolve_commit(*repository, b);
    // The walk leaves out this commit and whatever it reaches, so of base, a and b only the last
    // two remain.
    const ObjectId hidden = *repo::resolve_commit(*repository, base);

    auto listed = ancestry::list_commits_between(*repository, tip, hidden);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    // Newest first: the tip itself is included and its parent follows.
    EXPECT_EQ((*listed)[0].hex(), b);
    EXPECT_EQ((*listed)[1].hex(), a);
    EXPECT_EQ(*ancestry::count_commits_between(*repository, tip, hidden), 2u);
    // With the ends swapped, base is reachable from the hidden tip, so nothing is left to count;
    // this is zero and not an error.
    EXPECT_EQ(*ancestry::count_commits_between(*repository, hidden, tip), 0u);

    // An id that names no object.
    ObjectId unknown;
    unknown.bytes.fill(0xab);
    auto failed = ancestry::count_commits_between(*repository, unknown, hidden);
    ASSERT_FALSE(failed.ok());
    // A tip that is not in the repository is reported as not found, rather than counted as zero.
    EXPECT_EQ(failed.error().code, -3);
}

TEST(FetchBranch, AMissingRemoteIsNoRemote) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    auto fetched = fetch::fetch_branch(*repo::open(dir), "origin", "main", std::nullopt);
    ASSERT_FALSE(fetched.ok());
    // The missing remote has an error value of its own, so callers need not search git's text for
    // it.
    EXPECT_EQ(fetched.error(), GitRemoteError::no_remote());
}

TEST(FetchBranch, MovesTheRemoteTrackingBranch) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    const auto other = sandbox.clone(sandbox / "app.git", "other");
    sandbox.commit_file(other, "x.txt", "x\n", "x");
    // Pushed from another clone, so the first repository's refs/remotes/origin/main is out of date
    // until it fetches.
    sandbox.git(other, "push -q origin main");
    ASSERT_TRUE(fetch::fetch_branch(*repo::open(dir), "origin", "main", std::nullopt).ok());
    // Compared with the other clone's main: the remote-tracking reference has to have moved to the
    // commit pushed there.
    EXPECT_EQ(sandbox.rev(dir, "refs/remotes/origin/main"), sandbox.rev(other, "main"));
}

TEST(ForceCheckout, OverwritesTrackedChanges) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    Sandbox::write_file(dir / "README.md", "changed\n");
    ASSERT_TRUE(repo::force_checkout_head(*repo::open(dir)).ok());
    // An empty status shows that the file is restored and that the index agrees with it and with
    // HEAD.
    EXPECT_EQ(sandbox.git_output(dir, "status --porcelain"), "");
}

TEST(DiscardUncommitted, RemovesChangesAndUntrackedButKeepsIgnored) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // The ignore rule is committed first, so that it is in force during the discard and is not
    // itself an untracked file to be removed.
    sandbox.commit_file(dir, ".gitignore", "*.log\n", "ignore logs");
    Sandbox::write_file(dir / "README.md", "changed\n");
    Sandbox::write_file(dir / "new.txt", "new\n");
    std::filesystem::create_directories(dir / "fresh");
    Sandbox::write_file(dir / "fresh" / "deep.txt", "deep\n");
    Sandbox::write_file(dir / "debug.log", "kept\n");
    // One new file is staged and the one in "fresh" is untracked: the first has to leave the index
    // as well as the disk.
    sandbox.git(dir, "add new.txt");

    ASSERT_TRUE(revert::discard_uncommitted_changes(*repo::open(dir)).ok());
    // The ignored log is the only entry left. "--ignored" makes it show, so this one line proves
    // both that it was kept and that nothing else remains.
    EXPECT_EQ(sandbox.git_output(dir, "status --porcelain --ignored"), "!! debug.log");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh"));
}

// A project may keep its records in the code root's ".tarvic" folder: discarding the code's
// changes never deletes nor rewrites them, tracked or not, while ".tarvicrc" is code like any.
TEST(DiscardUncommitted, LeavesTheReservedFolderAlone) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, ".tarvic/tracked.md", "committed\n", "track a record");
    // Begins with the same characters as the reserved folder, so sparing paths by the bare prefix
    // ".tarvic" would wrongly spare this file too.
    sandbox.commit_file(dir, ".tarvicrc", "committed\n", "track the rc file");
    Sandbox::write_file(dir / ".tarvic/tracked.md", "edited\n");
    Sandbox::write_file(dir / ".tarvic/artifacts/TRV-1.md", "record\n");
    Sandbox::write_file(dir / ".tarvic/staged.md", "staged\n");
    // Makes a third case beside the edited tracked record and the untracked one: a new record
    // known only to the index.
    sandbox.git(dir, "add .tarvic/staged.md");
    Sandbox::write_file(dir / ".tarvicrc", "edited\n");
    Sandbox::write_file(dir / "README.md", "changed\n");
    Sandbox::write_file(dir / "new.txt", "new\n");

    ASSERT_TRUE(revert::discard_uncommitted_changes(*repo::open(dir)).ok());
    EXPECT_EQ(Sandbox::read_file(dir / ".tarvic/tracked.md"), "edited\n");
    EXPECT_EQ(Sandbox::read_file(dir / ".tarvic/artifacts/TRV-1.md"), "record\n");
    // The staged record keeps its file; only its index entry goes, as the status below shows.
    EXPECT_EQ(Sandbox::read_file(dir / ".tarvic/staged.md"), "staged\n");
    // Back to the committed text, like README.md, since it lies outside the reserved folder.
    EXPECT_EQ(Sandbox::read_file(dir / ".tarvicrc"), "committed\n");
    EXPECT_EQ(Sandbox::read_file(dir / "README.md"), "hello\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.txt"));
    EXPECT_EQ(sandbox.git_output(dir, "status --porcelain"),
              " M .tarvic/tracked.md\n?? .tarvic/artifacts/\n?? .tarvic/staged.md");
}

}  // namespace
}  // namespace tarvic::git

// Continuing and aborting a rebase that a pull paused on a conflict, from its state on disk: the
// resolution staged and untracked files left alone (through an abort too), markers left in a file
// refused, a later conflict pausing again, and the refusals of no rebase and of one git started
// interactively.
#include "git/workflow/rebase.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "git/fetch/origin_fixture.h"
#include "git/queries/divergence.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/pull.h"

namespace tarvic::git {
namespace {

using testing::OriginTest;
using testing::read_file;
using testing::Sandbox;

// What the third of "app"'s commits is to the commits "other" pushed.
enum class Third { Own, Conflicts, Upstream };

class RebaseTest : public OriginTest {
  protected:
    // Three commits of "app" over the published branch, the second (and, when asked, the third)
    // in conflict with a commit "other" pushed; the pull pauses at the first conflict.
    void pause_on_conflict(Third third = Third::Own) {
        publish_branch();
        push_from_other("shared.txt", "one\nTHEIRS\nthree\n", "theirs");
        if (third == Third::Conflicts) push_from_other("feature.txt", "theirs\n", "theirs again");
        if (third == Third::Upstream) push_from_other("feature.txt", "f1\nmore\n", "the same");
        sandbox.commit_file(app, "a.txt", "a\n", "first of mine");
        sandbox.commit_file(app, "shared.txt", "one\nMINE\nthree\n", "second of mine");
        sandbox.commit_file(app, "feature.txt", third == Third::Conflicts ? "mine\n" : "f1\nmore\n",
                            "third of mine");
        original_tip = rev(app, "HEAD");
        auto pulled =
            pull::pull(*repo::open(app), "origin", BRANCH, {.rebase = true}, std::nullopt);
        ASSERT_FALSE(pulled.ok());
        ASSERT_EQ(pulled.error(), GitRemoteError::conflicts());
    }
    bool rebase_in_progress() { return std::filesystem::exists(app / ".git" / "rebase-merge"); }

    // The paused step resolved and committed and every later one taken through libgit2, then (with
    // `begin`) the finish begun as libgit2's begins, moving the branch to HEAD's commit, and cut
    // off there.
    void drive_to_the_finish(bool begin = true) {
        Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
        sandbox.git(app, "add shared.txt");
        const Repository repository = *repo::open(app);
        git_rebase* raw = nullptr;
        ASSERT_EQ(git_rebase_open(&raw, repository.get(), nullptr), 0);
        const RebasePtr rebase(raw);
        git_signature* signature = nullptr;
        ASSERT_EQ(git_signature_now(&signature, "Test", "test@example.com"), 0);
        const SignaturePtr committer(signature);
        git_oid made;
        git_rebase_operation* operation = nullptr;
        int code =
            git_rebase_commit(&made, rebase.get(), nullptr, committer.get(), nullptr, nullptr);
        while (code == 0 || code == GIT_EAPPLIED) {
            if ((code = git_rebase_next(&operation, rebase.get())) < 0) break;
            code =
                git_rebase_commit(&made, rebase.get(), nullptr, committer.get(), nullptr, nullptr);
        }
        ASSERT_EQ(code, GIT_ITEROVER);
        if (begin) sandbox.git(app, "update-ref refs/heads/" + std::string(BRANCH) + " HEAD");
    }

    // The finish's move of the branch to HEAD's commit as libgit2 records it, made, or where the
    // finish was cut off at the rename of the branch's lock, recorded in the reflog alone.
    void record_finish(bool moved) {
        const std::string branch = "refs/heads/" + std::string(BRANCH);
        std::string onto = read_file(app / ".git" / "rebase-merge" / "onto");
        onto.resize(40);
        sandbox.git(app, "update-ref -m 'rebase finished: " + branch + " onto " + onto + "' " +
                             branch + " HEAD");
        if (!moved) Sandbox::write_file(app / ".git" / branch, original_tip + "\n");
    }
    std::string reflog() {
        return sandbox.git_output(app, "log -g --format='%H %gs' " + std::string(BRANCH));
    }
    BranchDivergence::Kind classified() {
        return repo::classify_divergence(*repo::open(app), "origin", BRANCH)->kind();
    }

    std::string original_tip;
};

TEST_F(RebaseTest, ContinueStagesTheResolutionAndTrackedChangesButNoUntrackedFile) {
    pause_on_conflict();
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    Sandbox::write_file(app / "README.md", "edited during the pause\n");
    Sandbox::write_file(app / "added.txt", "new during the pause\n");

    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_FALSE(*continued);
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(sandbox.git_output(app, "rev-parse --abbrev-ref HEAD"), BRANCH);
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s " + rev(other, BRANCH) + "..HEAD"),
              "third of mine\nsecond of mine\nfirst of mine");
    // The paused operation committed the resolution and the tracked file changed meanwhile; the
    // file added meanwhile is in no commit and still untracked, as it was written.
    EXPECT_EQ(sandbox.git_output(app, "show HEAD~1:shared.txt"), "one\nBOTH\nthree");
    EXPECT_EQ(sandbox.git_output(app, "show HEAD~1:README.md"), "edited during the pause");
    EXPECT_EQ(sandbox.git_output(app, "log --format=%h --all -- added.txt"), "");
    EXPECT_EQ(read_file(app / "added.txt"), "new during the pause\n");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "?? added.txt");
}

TEST_F(RebaseTest, AnAbortAfterAContinueKeepsTheFilesThatWereUntracked) {
    pause_on_conflict(Third::Conflicts);
    const std::string bytes("mine, never added\r\n\0\x01", 21);
    Sandbox::write_file(app / "notes.txt", bytes);
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    ASSERT_TRUE(*continued);
    EXPECT_EQ(sandbox.git_output(app, "ls-tree --name-only HEAD"),
              "README.md\na.txt\nfeature.txt\nshared.txt");

    auto aborted = rebase::rebase_abort(app);
    ASSERT_TRUE(aborted.ok()) << aborted.error().text();
    EXPECT_EQ(rev(app, "HEAD"), original_tip);
    EXPECT_EQ(read_file(app / "notes.txt"), bytes);
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "?? notes.txt");
}

TEST_F(RebaseTest, ALaterConflictPausesAgain) {
    pause_on_conflict(Third::Conflicts);
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_TRUE(*continued);
    ASSERT_TRUE(rebase_in_progress());
    EXPECT_EQ(read_file(app / ".git" / "rebase-merge" / "msgnum"), "3\n");
    EXPECT_EQ(sandbox.git_output(app, "diff --name-only --diff-filter=U"), "feature.txt");
}

TEST_F(RebaseTest, AFileStillCarryingMarkersKeepsTheConflict) {
    pause_on_conflict();
    const std::string index_before = sandbox.git_output(app, "ls-files --stage");
    auto continued = rebase::rebase_continue(app);
    ASSERT_FALSE(continued.ok());
    EXPECT_EQ(continued.error(), RebaseError::conflicts_remain());
    EXPECT_EQ(continued.error().text(),
              "Conflicts remain \u2014 resolve all conflicts before continuing.");
    EXPECT_EQ(sandbox.git_output(app, "ls-files --stage"), index_before);
    EXPECT_TRUE(rebase_in_progress());
}

TEST_F(RebaseTest, AResolutionThatDeletesTheFileRemovesItFromTheIndex) {
    pause_on_conflict();
    std::filesystem::remove(app / "shared.txt");
    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_FALSE(*continued);
    EXPECT_EQ(sandbox.git_output(app, "ls-tree --name-only HEAD~1"),
              "README.md\na.txt\nfeature.txt");
}

TEST_F(RebaseTest, AbortRestoresTheBranchAndItsFiles) {
    pause_on_conflict();
    auto aborted = rebase::rebase_abort(app);
    ASSERT_TRUE(aborted.ok()) << aborted.error().text();
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(rev(app, "HEAD"), original_tip);
    EXPECT_EQ(sandbox.git_output(app, "rev-parse --abbrev-ref HEAD"), BRANCH);
    EXPECT_EQ(read_file(app / "shared.txt"), "one\nMINE\nthree\n");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
}

TEST_F(RebaseTest, AGitLockFileIsNamedBeforeAnythingChangesAndTheRebaseGoesOnOnceItIsGone) {
    pause_on_conflict();
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    const auto git_dir = app / ".git";
    const auto state = [&] {
        return sandbox.git_output(app, "ls-files --stage") + rev(app, "HEAD") + rev(app, BRANCH) +
               read_file(app / "shared.txt") + sandbox.git_output(app, "status --porcelain");
    };
    const std::string before = state();
    for (const auto& lock : {git_dir / "index.lock", git_dir / "HEAD.lock",
                             git_dir / "refs/heads" / (std::string(BRANCH) + ".lock")}) {
        SCOPED_TRACE(lock.string());
        Sandbox::write_file(lock, "");
        const std::string refused = lock_files::held_text(lock, app);
        auto continued = rebase::rebase_continue(app);
        ASSERT_FALSE(continued.ok());
        EXPECT_EQ(continued.error().text(), refused);
        auto aborted = rebase::rebase_abort(app);
        ASSERT_FALSE(aborted.ok());
        EXPECT_EQ(aborted.error().text(), refused);
        EXPECT_EQ(state(), before);
        EXPECT_TRUE(rebase_in_progress());
        std::filesystem::remove(lock);
    }
    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(sandbox.git_output(app, "show HEAD~1:shared.txt"), "one\nBOTH\nthree");
}

// A finish cut off once it moved the branch (libgit2's finish moves the branch, makes HEAD name it
// and removes the rebase's state, one after the other) is carried through by the next continue,
// nothing replayed: HEAD names the branch at the rebased tip, the state is gone, the files stay.
// The same where the last step's change was upstream already (no commit of its own).
struct CutFinish {
    const char* name;
    Third third;
    // HEAD made to name the branch again before the cut.
    bool attached;
    const char* subjects;
};

void PrintTo(const CutFinish& state, std::ostream* out) { *out << state.name; }

class RebaseCutFinishTest : public RebaseTest, public ::testing::WithParamInterface<CutFinish> {};

TEST_P(RebaseCutFinishTest, TheNextContinueCarriesItThrough) {
    const CutFinish& c = GetParam();
    pause_on_conflict(c.third);
    drive_to_the_finish();
    if (c.attached) sandbox.git(app, "symbolic-ref HEAD refs/heads/" + std::string(BRANCH));
    const std::string tip = rev(app, BRANCH);
    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_FALSE(*continued);
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/" + std::string(BRANCH));
    EXPECT_EQ(rev(app, BRANCH), tip);
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s origin/" + std::string(BRANCH) + ".."),
              c.subjects);
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
}

INSTANTIATE_TEST_SUITE_P(
    States, RebaseCutFinishTest,
    ::testing::Values(CutFinish{"HeadLeftDetached", Third::Own, false,
                                "third of mine\nsecond of mine\nfirst of mine"},
                      CutFinish{"HeadNamingTheBranchAgain", Third::Own, true,
                                "third of mine\nsecond of mine\nfirst of mine"},
                      CutFinish{"LastChangeUpstreamAlready", Third::Upstream, false,
                                "second of mine\nfirst of mine"}),
    [](const ::testing::TestParamInfo<CutFinish>& info) { return info.param.name; });

// An abort after a finish cut off, whether it moved the branch or only recorded the move, leaves
// the branch and its reflog as the rebase found them: origin's commit, which the rebased commits
// are built on, is not in it, so the branch is diverged, not rewritten, as after an abort never
// cut.
class RebaseAbortAfterCutFinishTest : public RebaseTest,
                                      public ::testing::WithParamInterface<bool> {};

TEST_P(RebaseAbortAfterCutFinishTest, LeavesTheBranchAndItsReflogAsTheyWere) {
    pause_on_conflict();
    const std::string before = reflog();
    drive_to_the_finish(false);
    record_finish(GetParam());
    // Recorded alone, the move already makes the branch look rewritten.
    if (!GetParam()) {
        ASSERT_EQ(classified(), BranchDivergence::Kind::Rewritten);
    }
    auto aborted = rebase::rebase_abort(app);
    ASSERT_TRUE(aborted.ok()) << aborted.error().text();
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(rev(app, BRANCH), original_tip);
    EXPECT_EQ(sandbox.git_output(app, "symbolic-ref HEAD"), "refs/heads/" + std::string(BRANCH));
    EXPECT_EQ(reflog(), before);
    EXPECT_EQ(classified(), BranchDivergence::Kind::Diverged);
}

INSTANTIATE_TEST_SUITE_P(Moves, RebaseAbortAfterCutFinishTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "BranchMoved" : "MoveOnlyRecorded";
                         });

// The move a cut finish only recorded goes when the next continue makes it: the reflog names the
// move once, from where the branch was.
TEST_F(RebaseTest, AContinueDropsTheMoveACutFinishOnlyRecorded) {
    pause_on_conflict();
    drive_to_the_finish(false);
    const std::string rebased = rev(app, "HEAD");
    record_finish(false);
    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(rev(app, BRANCH), rebased);
    EXPECT_EQ(sandbox.git_output(app, "log -g -2 --format=%H " + std::string(BRANCH)),
              rebased + "\n" + original_tip);
}

// Entries at the reflog's top that an earlier rebase wrote, from elsewhere than where this one took
// the branch up, are that rebase's: an abort keeps them.
TEST_F(RebaseTest, AnAbortKeepsTheEntriesOfAnEarlierRebase) {
    pause_on_conflict();
    const std::string branch = "refs/heads/" + std::string(BRANCH);
    for (const std::string& to : {rev(app, "HEAD"), original_tip}) {
        sandbox.git(
            app, "update-ref -m 'sync: finish the rebase that was cut off' " + branch + " " + to);
    }
    const std::string before = reflog();
    auto aborted = rebase::rebase_abort(app);
    ASSERT_TRUE(aborted.ok()) << aborted.error().text();
    EXPECT_EQ(rev(app, BRANCH), original_tip);
    EXPECT_EQ(reflog(), before);
}

// A branch moved to HEAD by hand while a step is left is no finish: the rebase goes on as before
// and no step is dropped.
TEST_F(RebaseTest, ABranchMovedWhileAStepIsLeftIsNoFinish) {
    pause_on_conflict();
    sandbox.git(app, "update-ref refs/heads/" + std::string(BRANCH) + " HEAD");
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    auto continued = rebase::rebase_continue(app);
    ASSERT_FALSE(continued.ok());
    EXPECT_TRUE(continued.error().text().starts_with("Rebase step failed: "))
        << continued.error().text();
    EXPECT_TRUE(rebase_in_progress());
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s -3 HEAD"),
              "third of mine\nsecond of mine\nfirst of mine");
}

// The finish moves the branch and makes HEAD name it through locks of this program's own, and
// ends as libgit2's own finish of the same rebase: the logs of the branch and of HEAD alike, HEAD
// naming the branch, the rebase's state gone, and the notes of the rebased commits on the commits
// made from them where git is asked to copy them. Under an artifact's mark too.
class RebaseFinishTest : public RebaseTest, public ::testing::WithParamInterface<bool> {
  protected:
    // The log of `name` in the repository at `dir`, each commit read as its subject and the number
    // of commits it holds (none for no commit), its times left out: the same where two
    // repositories made the same commits at other moments.
    std::string log_of(const std::filesystem::path& dir, const std::string& name) {
        const std::string text = read_file(dir / ".git" / "logs" / name);
        static const std::regex ID("[0-9a-f]{40}");
        static const std::regex TIME("> [0-9]+ ");
        std::string shown;
        std::size_t from = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), ID);
             it != std::sregex_iterator(); ++it) {
            const std::string id = it->str();
            shown += text.substr(from, it->position() - from);
            shown += id == std::string(40, '0')
                         ? "(none)"
                         : "(" + sandbox.git_output(dir, "log -1 --format=%s " + id) + " of " +
                               sandbox.git_output(dir, "rev-list --count " + id) + ")";
            from = it->position() + id.size();
        }
        return std::regex_replace(shown + text.substr(from), TIME, "> TIME ");
    }

    // What the finish leaves that libgit2's would leave alike.
    std::string finished(const std::filesystem::path& dir) {
        return log_of(dir, "HEAD") + log_of(dir, "refs/heads/" + std::string(BRANCH)) +
               sandbox.git_output(dir, "symbolic-ref HEAD") + "\n" +
               sandbox.git_output(dir, "log --format='%s: %N' " + std::string(BRANCH)) + "\n" +
               (std::filesystem::exists(dir / ".git" / "rebase-merge") ? "a rebase" : "none");
    }
};

TEST_P(RebaseFinishTest, EndsAsLibgit2sOwnFinish) {
    pause_on_conflict();
    sandbox.git(app, "config notes.rewriteRef refs/notes/commits");
    sandbox.git(app, "notes add -m 'on the first' " + original_tip + "~2");
    sandbox.git(app, "notes add -m 'on the third' " + original_tip);
    Sandbox::write_file(app / "shared.txt", "one\nBOTH\nthree\n");
    sandbox.git(app, "add shared.txt");
    const std::filesystem::path twin = sandbox / "twin";
    std::filesystem::copy(app, twin, std::filesystem::copy_options::recursive);

    std::optional<checkout_mark::Owner> owner;
    if (GetParam()) owner = checkout_mark::Owner{"git_rebase_continue", "TRV-abc123"};
    auto continued = rebase::rebase_continue(app, owner);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    ASSERT_FALSE(*continued);

    const Repository repository = *repo::open(twin);
    git_rebase* raw = nullptr;
    ASSERT_EQ(git_rebase_open(&raw, repository.get(), nullptr), 0);
    const RebasePtr rebase(raw);
    git_signature* signature = nullptr;
    ASSERT_EQ(git_signature_default(&signature, repository.get()), 0);
    const SignaturePtr committer(signature);
    git_oid made;
    git_rebase_operation* operation = nullptr;
    int code = git_rebase_commit(&made, rebase.get(), nullptr, committer.get(), nullptr, nullptr);
    while (code == 0 || code == GIT_EAPPLIED) {
        if ((code = git_rebase_next(&operation, rebase.get())) < 0) break;
        code = git_rebase_commit(&made, rebase.get(), nullptr, committer.get(), nullptr, nullptr);
    }
    ASSERT_EQ(code, GIT_ITEROVER);
    ASSERT_EQ(git_rebase_finish(rebase.get(), nullptr), 0);

    const std::string theirs = finished(twin);
    EXPECT_EQ(finished(app), theirs);
    EXPECT_NE(theirs.find("third of mine: on the third"), std::string::npos) << theirs;
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
    EXPECT_FALSE(std::filesystem::exists(app / ".git" / "tarvic-checkout"));
}

INSTANTIATE_TEST_SUITE_P(Runs, RebaseFinishTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UnderAMark" : "Unmarked";
                         });

TEST_F(RebaseTest, NothingToContinueOrAbort) {
    publish_branch();
    Sandbox::write_file(app / "untracked.txt", "stays untracked\n");
    auto continued = rebase::rebase_continue(app);
    ASSERT_FALSE(continued.ok());
    EXPECT_EQ(continued.error().text(), "No rebase is currently in progress.");
    auto aborted = rebase::rebase_abort(app);
    ASSERT_FALSE(aborted.ok());
    EXPECT_EQ(aborted.error(), RebaseError::no_rebase_in_progress());
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "?? untracked.txt");
}

TEST_F(RebaseTest, ARebaseGitStartedInteractivelyIsLeftToGit) {
    publish_branch();
    push_from_other("shared.txt", "one\nTHEIRS\nthree\n", "theirs");
    sandbox.commit_file(app, "shared.txt", "one\nMINE\nthree\n", "mine");
    sandbox.git(app, "fetch -q origin");
    ::setenv("GIT_SEQUENCE_EDITOR", "true", 1);
    sandbox.git(app, "rebase -q -i origin/" + std::string(BRANCH), /*may_fail=*/true);
    ::unsetenv("GIT_SEQUENCE_EDITOR");
    ASSERT_TRUE(rebase_in_progress());
    const std::string index_before = sandbox.git_output(app, "ls-files --stage");

    const std::string outside =
        "This rebase was started outside of Tarvic. Please finish it in the terminal with `git "
        "rebase --continue` or `git rebase --abort`.";
    auto continued = rebase::rebase_continue(app);
    ASSERT_FALSE(continued.ok());
    EXPECT_EQ(continued.error().text(), outside);
    EXPECT_EQ(sandbox.git_output(app, "ls-files --stage"), index_before);
    auto aborted = rebase::rebase_abort(app);
    ASSERT_FALSE(aborted.ok());
    EXPECT_EQ(aborted.error(), RebaseError::started_outside());
}

TEST(RebaseOpenErrors, OnlyRebasesLibgit2CannotResumeAreStartedOutside) {
    struct Case {
        const char* message;
        RebaseError want;
    };
    const Case cases[] = {
        {"interactive rebase is not supported", RebaseError::started_outside()},
        {"rebase type not supported", RebaseError::started_outside()},
        {"could not read 'onto'",
         RebaseError::message("Failed to open rebase: could not read 'onto'; class=Rebase (29)")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rebase::map_rebase_open_err(GitError{-1, 29, c.message}), c.want) << c.message;
    }
}

TEST_F(RebaseTest, ContinueTakesUpARebaseCutOffBeforeItsFirstStep) {
    publish_branch();
    push_from_other("theirs.txt", "t\n", "theirs");
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    sandbox.git(app, "fetch -q origin");
    {
        // Started on disk as a pull starts it, and cut off before its first step.
        const Repository repository = *repo::open(app);
        git_oid onto;
        ASSERT_EQ(git_oid_fromstr(&onto, rev(app, "origin/" + std::string(BRANCH)).c_str()), 0);
        git_annotated_commit* upstream = nullptr;
        ASSERT_EQ(git_annotated_commit_lookup(&upstream, repository.get(), &onto), 0);
        git_rebase* started = nullptr;
        ASSERT_EQ(git_rebase_init(&started, repository.get(), nullptr, upstream, nullptr, nullptr),
                  0);
        git_rebase_free(started);
        git_annotated_commit_free(upstream);
    }
    ASSERT_TRUE(rebase_in_progress());

    auto continued = rebase::rebase_continue(app);
    ASSERT_TRUE(continued.ok()) << continued.error().text();
    EXPECT_FALSE(*continued);
    EXPECT_FALSE(rebase_in_progress());
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s -2"), "mine\ntheirs");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
}

}  // namespace
}  // namespace tarvic::git

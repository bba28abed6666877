// The agents' repository commands on real repositories made with the git command line: the diff
// list and file diff in both layouts, the paths a caller may not name, and the compact status in
// each state (clean, detached, diverged from origin, rebasing), and the ways out of a rebase a
// pull paused on a conflict.
#include "commands/git_repository.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/pull.h"

namespace tarvic::commands::git {
namespace {

using ::tarvic::git::testing::Sandbox;

// Stands for an argument the caller left out. For handle_git_diff, leaving out both revisions
// compares the working tree with HEAD, and leaving out the path gives the list of changed files
// instead of one file's diff.
const std::optional<std::string> NONE;

// Unwraps an answer that should have succeeded. A failure is recorded with its message but does
// not end the test: the empty string returned instead keeps the failed result from being
// dereferenced, and the caller's own comparison then fails as well.
std::string ok_text(const HandlerResult& result) {
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : std::string();
}

TEST(GitDiff, ListsTheWorkingTreesChangesAgainstHeadInBothLayouts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // With nothing changed, the indented layout is the same two characters as the compact one,
    // with no line break inside the brackets.
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json)), "[]");
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Human)), "[]");

    // Committed first so that HEAD knows the old name. The move then keeps the content identical,
    // which is why the rename below counts 0 additions and 0 deletions.
    sandbox.commit_file(dir, "moved.txt", "1\n2\n3\n4\n5\n6\n", "add moved");
    sandbox.git(dir, "mv moved.txt renamed.txt");
    Sandbox::write_file(dir / "README.md", "hello\nworld\n");
    // A changed path under .tarvic/ has to be missing from both lists below.
    Sandbox::write_file(dir / ".tarvic/state.md", "reserved\n");
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json)),
              R"([{"path":"README.md","status":"modified","additions":1,"deletions":0},)"
              R"({"path":"renamed.txt","status":"renamed","additions":0,"deletions":0,)"
              R"("oldPath":"moved.txt"}])");
    // Raw gives the indented layout too, with the members in the same order as the compact one. In
    // the list, oldPath appears just on the renamed entry; the modified one leaves it out rather
    // than writing null.
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Raw)),
              "[\n"
              "  {\n"
              "    \"path\": \"README.md\",\n"
              "    \"status\": \"modified\",\n"
              "    \"additions\": 1,\n"
              "    \"deletions\": 0\n"
              "  },\n"
              "  {\n"
              "    \"path\": \"renamed.txt\",\n"
              "    \"status\": \"renamed\",\n"
              "    \"additions\": 0,\n"
              "    \"deletions\": 0,\n"
              "    \"oldPath\": \"moved.txt\"\n"
              "  }\n"
              "]");
}

// The working tree is made to differ from both branches, with an edited tracked file and an
// untracked one, so that either leaking into the answer would change the list or the counts.
TEST(GitDiff, TwoBranchesAreDiffedTipToTipWithoutTheWorkingTree) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b other");
    sandbox.commit_file(dir, "README.md", "hello\nfrom other\n", "other");
    sandbox.git(dir, "checkout -q main");
    Sandbox::write_file(dir / "README.md", "working tree plays no part\n");
    Sandbox::write_file(dir / "untracked.txt", "u\n");
    // README.md goes from "hello\n" on main to "hello\nfrom other\n" on other, so one line is
    // added and none deleted. untracked.txt is in neither commit and gets no entry.
    EXPECT_EQ(ok_text(handle_git_diff(dir, std::string("main"), std::string("other"), NONE,
                                      OutputFormat::Json)),
              R"([{"path":"README.md","status":"modified","additions":1,"deletions":0}])");
    // With a path the answer is a single object instead of an array, and oldPath is written as
    // null where the list would drop it. The header "@@ -1 +1,2 @@" leaves out the old side's
    // count because it is 1, while oldLines still states it. The added line has no old number, so
    // that member is null.
    EXPECT_EQ(
        ok_text(handle_git_diff(dir, std::string("main"), std::string("other"),
                                std::string("README.md"), OutputFormat::Json)),
        R"({"path":"README.md","oldPath":null,"status":"modified","isBinary":false,)"
        R"("originalContent":"hello\n","modifiedContent":"hello\nfrom other\n","hunks":[)"
        R"({"oldStart":1,"oldLines":1,"newStart":1,"newLines":2,"header":"@@ -1 +1,2 @@\n",)"
        R"("lines":[{"lineType":"context","oldLineNumber":1,"newLineNumber":1,)"
        R"("content":"hello\n"},{"lineType":"addition","oldLineNumber":null,"newLineNumber":2,)"
        R"("content":"from other\n"}]}]})");
}

// The file is gone from the working tree but still in HEAD, so the diff has an original side and
// no new one: modifiedContent is left out altogether, and the new range is 0,0. The header here
// spells out the count of one, "-1,1", unlike the header between two branches, so the two forms
// must not be merged carelessly.
TEST(GitDiff, OneFilesDiffIsPrettyPrintedForPeople) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::remove(dir / "README.md");
    EXPECT_EQ(
        ok_text(handle_git_diff(dir, NONE, NONE, std::string("README.md"), OutputFormat::Human)),
        "{\n"
        "  \"path\": \"README.md\",\n"
        "  \"oldPath\": null,\n"
        "  \"status\": \"deleted\",\n"
        "  \"isBinary\": false,\n"
        "  \"originalContent\": \"hello\\n\",\n"
        "  \"hunks\": [\n"
        "    {\n"
        "      \"oldStart\": 1,\n"
        "      \"oldLines\": 1,\n"
        "      \"newStart\": 0,\n"
        "      \"newLines\": 0,\n"
        "      \"header\": \"@@ -1,1 +0,0 @@\\n\",\n"
        "      \"lines\": [\n"
        "        {\n"
        "          \"lineType\": \"deletion\",\n"
        "          \"oldLineNumber\": 1,\n"
        "          \"newLineNumber\": null,\n"
        "          \"content\": \"hello\\n\"\n"
        "        }\n"
        "      ]\n"
        "    }\n"
        "  ]\n"
        "}");
}

// Nothing a caller names reaches past the repository: paths that leave it are refused, a link to
// an outside file is its link text, and the outside file's bytes are in no answer.
TEST(GitDiff, PathsStayInsideTheRepository) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // A text that occurs nowhere else in the test, so finding it in an answer can only mean that
    // the outside file was read.
    const std::string secret = "OUTSIDE-SECRET-BYTES";
    Sandbox::write_file(sandbox / "secret.txt", secret + "\n");
    // The link holds an absolute target outside the repository and is left untracked, so it shows
    // up as an added path.
    std::filesystem::create_symlink(sandbox / "secret.txt", dir / "link");
    const std::string absolute = (sandbox / "secret.txt").string();
    // Each case pairs a path with the end of its error message. The second one enters src and
    // climbs twice: the first ".." only returns to the root, the second leaves it, so looking at
    // the first component alone would not catch it. No src folder exists here, so the refusal
    // cannot depend on one.
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"../secret.txt", "Path must be relative and inside the repository: ../secret.txt"},
        {"src/../../secret.txt",
         "Path must be relative and inside the repository: src/../../secret.txt"},
        {absolute, "Path must be relative and inside the repository: " + absolute},
        {".tarvic/state.md", "Cannot get diff for .tarvic/ file"},
    };
    for (const Case& c : cases) {
        // The refusal has to read the same in either layout.
        for (const OutputFormat format : {OutputFormat::Json, OutputFormat::Human}) {
            const auto diff = handle_git_diff(dir, NONE, NONE, c.path, format);
            ASSERT_FALSE(diff.ok()) << c.path;
            EXPECT_EQ(diff.error().message(), "Parse error: Failed to get file diff: " + c.error);
        }
    }
    const std::string link =
        ok_text(handle_git_diff(dir, NONE, NONE, std::string("link"), OutputFormat::Json));
    EXPECT_NE(link.find(R"("status":"added")"), std::string::npos) << link;
    // The closing quote directly after the path shows that the content is the link's target and
    // nothing more, without even a final newline.
    EXPECT_NE(link.find(R"("modifiedContent":")" + absolute + "\""), std::string::npos) << link;
    const std::string list = ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json));
    // The link text counts as one added line, although it has no newline at its end.
    EXPECT_EQ(list, R"([{"path":"link","status":"added","additions":1,"deletions":0}])");
    // The search is case-sensitive, so "secret.txt" inside the link's target does not match the
    // upper-case text.
    for (const std::string& answer : {link, list}) {
        EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    }
}

TEST(GitDiff, FailuresNameTheirStep) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // Only the start of this message is compared, as the rest is the underlying cause. The prefix
    // tells a failed list from a failed file diff, which has its own wording below.
    const auto list =
        handle_git_diff(dir, std::string("no-such-rev"), NONE, NONE, OutputFormat::Json);
    ASSERT_FALSE(list.ok());
    EXPECT_TRUE(list.error().message().starts_with("Parse error: Failed to list changed files: "))
        << list.error().message();
    const auto file =
        handle_git_diff(dir, NONE, NONE, std::string("nowhere.txt"), OutputFormat::Json);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(),
              "Parse error: Failed to get file diff: File not found in either base or head");
}

// A repository without a remote still answers with both counts, as 0, so a reader has to look at
// has_remote to tell "level with origin" from "nothing to compare with".
TEST(GitStatus, ACleanRepositoryInBothLayouts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":"main","changed_files":[],"has_remote":false,)"
              R"("rebase_in_progress":false,"uncommitted_count":0})");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Human)),
              "{\n"
              "  \"ahead\": 0,\n"
              "  \"behind\": 0,\n"
              "  \"branch\": \"main\",\n"
              "  \"changed_files\": [],\n"
              "  \"has_remote\": false,\n"
              "  \"rebase_in_progress\": false,\n"
              "  \"uncommitted_count\": 0\n"
              "}");
}

TEST(GitStatus, ChangedPathsInByteOrderAndCountsAgainstOrigin) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    const auto other = sandbox.clone(sandbox / "app.git", "other");
    sandbox.commit_file(other, "theirs.txt", "t\n", "theirs");
    sandbox.git(other, "push -q origin main");
    // The fetch moves origin/main to the other clone's commit without merging it, which gives
    // behind 1. The two commits made next in this clone give ahead 2.
    sandbox.git(dir, "fetch -q origin");
    sandbox.commit_file(dir, "gone.txt", "g\n", "add gone");
    sandbox.commit_file(dir, "ours.txt", "o\n", "ours");
    // Removed without telling git, after being committed, so HEAD has the file and the working
    // tree does not: deleted.
    std::filesystem::remove(dir / "gone.txt");
    Sandbox::write_file(dir / "README.md", "edited\n");
    // In byte order upper case sorts before lower case, so the list runs README.md, Zeta.txt,
    // a/b.txt, gone.txt, staged.txt. An order that ignores case would put a/b.txt first.
    Sandbox::write_file(dir / "Zeta.txt", "z\n");
    // Listed by its own path, not as the untracked folder a/.
    Sandbox::write_file(dir / "a/b.txt", "b\n");
    Sandbox::write_file(dir / "staged.txt", "s\n");
    // A staged new file and an untracked one both read as added, and both count. The total of 5 is
    // one modified, three added and one deleted.
    sandbox.git(dir, "add staged.txt");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":2,"behind":1,"branch":"main","changed_files":[)"
              R"({"path":"README.md","status":"modified"},{"path":"Zeta.txt","status":"added"},)"
              R"({"path":"a/b.txt","status":"added"},{"path":"gone.txt","status":"deleted"},)"
              R"({"path":"staged.txt","status":"added"}],"has_remote":true,)"
              R"("rebase_in_progress":false,"uncommitted_count":5})");
}

TEST(GitStatus, ADetachedHeadHasNoBranchAndNoCounts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    // This commit puts main one ahead of origin. The 0 expected after detaching therefore shows
    // that the counts belong to a branch, not to the commit HEAD is on. has_remote stays true.
    sandbox.commit_file(dir, "ours.txt", "o\n", "ours");
    sandbox.git(dir, "checkout -q --detach HEAD");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":null,"changed_files":[],"has_remote":true,)"
              R"("rebase_in_progress":false,"uncommitted_count":0})");
}

// A repository without a commit: no branch to name, no HEAD to diff against, its files added.
TEST(GitStatus, AnEmptyRepository) {
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("empty");
    Sandbox::write_file(dir / "first.txt", "1\n");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":null,"changed_files":[)"
              R"({"path":"first.txt","status":"added"}],"has_remote":false,)"
              R"("rebase_in_progress":false,"uncommitted_count":1})");
    // Status can do without HEAD, but both kinds of diff need it as their base. They fail with the
    // same cause behind different prefixes.
    const std::string no_head = "revspec 'HEAD' not found; class=Reference (4); code=NotFound (-3)";
    const auto diff = handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json);
    ASSERT_FALSE(diff.ok());
    EXPECT_EQ(diff.error().message(), "Parse error: Failed to list changed files: " + no_head);
    const auto file =
        handle_git_diff(dir, NONE, NONE, std::string("first.txt"), OutputFormat::Json);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), "Parse error: Failed to get file diff: " + no_head);
}

// The conflicted path is in none of the four states the list names.
TEST(GitStatus, ARebaseStoppedOnAConflict) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // Both branches rewrite README.md from the same starting commit, so replaying topic onto main
    // must conflict.
    sandbox.git(dir, "checkout -q -b topic");
    sandbox.commit_file(dir, "README.md", "topic\n", "topic");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "README.md", "main\n", "main");
    sandbox.git(dir, "checkout -q topic");
    // git exits with a failure when a rebase stops on a conflict, and here that is the wanted
    // outcome.
    sandbox.git(dir, "rebase -q main", /*may_fail=*/true);
    // git detaches HEAD while it rebases, yet the branch being rebased is named here, where a
    // plain detached HEAD gives null. With the conflicted path left out, the count is 0 in the
    // middle of a conflict, so 0 alone does not mean there is nothing to resolve;
    // rebase_in_progress has to be read with it.
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":"topic","changed_files":[],"has_remote":false,)"
              R"("rebase_in_progress":true,"uncommitted_count":0})");
}

TEST(GitStatus, APathThatIsNoRepositoryIsRefused) {
    Sandbox sandbox;
    const auto plain = sandbox / "plain";
    // The folder exists, so the refusal is about it not being a repository rather than about a
    // missing path.
    std::filesystem::create_directories(plain);
    const auto status = handle_git_status(plain, OutputFormat::Json);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message().starts_with("Parse error: Failed to open repository at '" +
                                                     plain.string() + "': "))
        << status.error().message();
}

// "app" on main with commits of its own over origin, a second clone's commits pushed there; a
// pull with rebase pauses at the first of "app"'s commits that conflicts.
class GitRebaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_repository_with_origin("app");
        other = sandbox.clone(sandbox / "app.git", "other");
        // Stored in each clone's own config, so that commits made there have a name and address
        // without relying on the machine's global settings.
        for (const auto& dir : {app, other}) {
            sandbox.git(dir, "config user.name Test");
            sandbox.git(dir, "config user.email test@example.com");
        }
    }

    // Leaves app stopped on its commit "mine", with "mine later" still to be replayed. With
    // later_conflict the other clone has also pushed a later.txt, so the second commit will
    // conflict in its turn; without it that file is app's alone. The assertions here return from
    // this helper only: a failed one marks the test as failed, but its body still runs on.
    void pause_on_conflict(bool later_conflict) {
        sandbox.commit_file(other, "README.md", "theirs\n", "theirs");
        if (later_conflict) sandbox.commit_file(other, "later.txt", "theirs\n", "theirs later");
        sandbox.git(other, "push -q origin main");
        sandbox.commit_file(app, "README.md", "mine\n", "mine");
        sandbox.commit_file(app, "later.txt", "mine\n", "mine later");
        const auto repository = ::tarvic::git::repo::open(app);
        ASSERT_TRUE(repository.ok());
        auto pulled =
            ::tarvic::git::pull::pull(*repository, "origin", "main", {.rebase = true}, NONE);
        // The pull reports a paused rebase as an error, so the folder checked next is what tells a
        // pause from a pull that failed before rebasing.
        ASSERT_FALSE(pulled.ok());
        ASSERT_TRUE(std::filesystem::exists(app / ".git/rebase-merge"));
    }

    Sandbox sandbox;
    std::filesystem::path app;
    std::filesystem::path other;
};

TEST_F(GitRebaseTest, WithoutARebaseAbortSucceedsAndContinueStagesNothing) {
    // Continue has to find out that no rebase is running before it stages anything; otherwise this
    // file would end up in the index and the last check would show it as added.
    Sandbox::write_file(app / "untracked.txt", "stays untracked\n");
    // Abort treats having nothing to abort as success, while continue below treats the same state
    // as an error.
    EXPECT_EQ(ok_text(handle_git_rebase_abort(app, OutputFormat::Json)),
              R"({"message":"No rebase was in progress.","status":"ok"})");
    EXPECT_EQ(ok_text(handle_git_rebase_abort(app, OutputFormat::Human)),
              "No rebase was in progress.");
    for (const OutputFormat format : {OutputFormat::Json, OutputFormat::Raw}) {
        const auto continued = handle_git_rebase_continue(app, format);
        ASSERT_FALSE(continued.ok());
        EXPECT_EQ(continued.error().message(), "Parse error: No rebase is currently in progress.");
    }
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "?? untracked.txt");
}

TEST_F(GitRebaseTest, ContinuePausesOnTheNextConflictThenCompletes) {
    pause_on_conflict(/*later_conflict=*/true);
    // Writing the resolved file is enough: no git add is run here, so continue does the staging
    // itself. It then commits "mine" and stops again where "mine later" meets "theirs later".
    Sandbox::write_file(app / "README.md", "both\n");
    // A second pause is a successful answer whose status member says conflicts_detected. A caller
    // that only checks for an error would take the rebase as finished.
    EXPECT_EQ(ok_text(handle_git_rebase_continue(app, OutputFormat::Json)),
              R"({"message":"Rebase paused on conflicts again. Resolve and rerun.",)"
              R"("status":"conflicts_detected"})");
    // Markers left in place: the conflict remains and nothing moves.
    const auto remaining = handle_git_rebase_continue(app, OutputFormat::Human);
    ASSERT_FALSE(remaining.ok());
    EXPECT_EQ(remaining.error().message(),
              "Parse error: Conflicts remain \u2014 resolve all conflicts before continuing.");
    Sandbox::write_file(app / "later.txt", "both later\n");
    EXPECT_EQ(ok_text(handle_git_rebase_continue(app, OutputFormat::Human)), "Rebase completed.");
    // Newest first: app's two commits now sit on top of the two from origin, in their original
    // order.
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s"),
              "mine later\nmine\ntheirs later\ntheirs\nfirst");
    EXPECT_EQ(sandbox.git_output(app, "status --porcelain"), "");
}

TEST_F(GitRebaseTest, APausedAgainRebaseReadsDifferentlyForPeople) {
    pause_on_conflict(/*later_conflict=*/true);
    Sandbox::write_file(app / "README.md", "both\n");
    // The same state as in the JSON answer, but in a different sentence, so the two texts have to
    // be changed separately.
    EXPECT_EQ(ok_text(handle_git_rebase_continue(app, OutputFormat::Raw)),
              "Conflicts detected during rebase. Resolve and rerun.");
}

TEST_F(GitRebaseTest, AbortRestoresTheBranch) {
    pause_on_conflict(/*later_conflict=*/false);
    EXPECT_EQ(ok_text(handle_git_rebase_abort(app, OutputFormat::Json)),
              R"({"message":"Rebase aborted.","status":"ok"})");
    EXPECT_FALSE(std::filesystem::exists(app / ".git/rebase-merge"));
    // None of the fetched commits is in the history: the branch is back at app's own two commits
    // over the first one.
    EXPECT_EQ(sandbox.git_output(app, "log --format=%s"), "mine later\nmine\nfirst");
    // The file holds app's committed text again instead of the conflict markers.
    EXPECT_EQ(Sandbox::read_file(app / "README.md"), "mine\n");
}

// A rebase git itself runs is left to git, and refused before the index is touched.
TEST_F(GitRebaseTest, ARebaseStartedOutsideIsRefusedBeforeAnythingIsStaged) {
    sandbox.commit_file(other, "README.md", "theirs\n", "theirs");
    sandbox.git(other, "push -q origin main");
    sandbox.commit_file(app, "README.md", "mine\n", "mine");
    sandbox.git(app, "fetch -q origin");
    // Run by git directly instead of through the pull. Both ways leave a .git/rebase-merge folder,
    // so its presence alone cannot tell whose rebase it is.
    sandbox.git(app, "rebase -q origin/main", /*may_fail=*/true);
    ASSERT_TRUE(std::filesystem::exists(app / ".git/rebase-merge"));
    // The resolution and the untracked file are both there to be staged, so staging before the
    // refusal would show in the index.
    Sandbox::write_file(app / "README.md", "resolved\n");
    Sandbox::write_file(app / "untracked.txt", "u\n");
    // Lists each index entry with its hash and stage number. The conflicted README.md has several
    // entries here, one per side; adding the resolved file would collapse them into one, which the
    // comparison at the end would catch.
    const std::string index_before = sandbox.git_output(app, "ls-files --stage");
    const auto continued = handle_git_rebase_continue(app, OutputFormat::Json);
    ASSERT_FALSE(continued.ok());
    EXPECT_EQ(continued.error().message(),
              "Parse error: This rebase was started outside of Tarvic. Please finish it in the "
              "terminal with `git rebase --continue` or `git rebase --abort`.");
    EXPECT_EQ(sandbox.git_output(app, "ls-files --stage"), index_before);
}

}  // namespace
}  // namespace tarvic::commands::git

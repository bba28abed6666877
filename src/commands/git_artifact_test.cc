// The artifact git commands on real repositories made with the git command line: the texts of
// each output form byte for byte, where each command reads and writes, and its failures.
#include "commands/git_artifact.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "git/test_repo.h"

namespace tarvic::commands::git {
namespace {

using ::tarvic::git::testing::Sandbox;
using ::tarvic::git::testing::shell_quote;

// Runs the log, commit, status and discard handlers on throwaway repositories built with the git
// command line and compares their answers with expected texts. A repository with an origin is
// built once for the suite, and each fixture test changes its own copy, so these tests share no
// repository state. Helpers put the artifact's branch in the code root or in a worktree and run a
// handler in each output form. The handlers take two paths, the directory the command runs in and
// then the code root, and several cases turn on which checkout is picked from them. The
// empty-repository test stands outside the fixture, since it needs neither commits nor an origin.
constexpr const char* ID = "TRV-abc123";
constexpr const char* BRANCH = "artifact/TRV-abc123";
// Two names for the same empty optional, so that a call shows whether the id or a text argument is
// left out.
const std::optional<std::string> NO_ID;
const std::optional<std::string> NO_TEXT;

class GitArtifactTest : public ::testing::Test {
  protected:
    // The repositories are made once and copied for each test.
    static void SetUpTestSuite() {
        // The first commit is made here, before any SetUp has run, so the dates must already be
        // fixed for its id to be stable.
        fix_dates();
        s_made = std::make_unique<Sandbox>();
        const auto made = s_made->make_repository_with_origin("app");
        // Commits made here take their identity from the configuration only.
        s_made->git(made, "config user.name Test");
        // Written to the repository's own configuration, so the identity travels with the copy
        // each test takes.
        s_made->git(made, "config user.email test@example.com");
    }
    static void TearDownTestSuite() { s_made.reset(); }
    void SetUp() override {
        fix_dates();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a suite setup that made
        // nothing never leads to a null dereference on the next line.
        ASSERT_NE(s_made, nullptr);
        sandbox.copy_from(*s_made);
        code_root = sandbox / "app";
    }
    // The environment belongs to the whole process: dates left set would leak into tests that do
    // not use this fixture.
    void TearDown() override {
        ::unsetenv("GIT_AUTHOR_DATE");
        ::unsetenv("GIT_COMMITTER_DATE");
    }
    // Fixed dates make the commit ids of a test the same on every run.
    static void fix_dates() {
        ::setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
        ::setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    }

    // Seven characters is the length the handlers print as the short hash. An empty `dir` means
    // the code root; pass the worktree to read the HEAD of that checkout instead.
    std::string short_hash(const std::string& revision, const std::filesystem::path& dir = {}) {
        return sandbox.rev(dir.empty() ? code_root : dir, revision).substr(0, 7);
    }

    // The artifact's branch in the code root with `count` commits of its own, "own 1" first.
    void own_commits(int count) {
        // The branch starts at the current HEAD and stays checked out afterwards. Git refuses `-b`
        // for a branch that exists, so a test can call this once and not together with
        // add_worktree.
        sandbox.git(code_root, std::string("checkout -q -b ") + BRANCH);
        for (int i = 1; i <= count; ++i) {
            // A file of its own for each commit gives every commit exactly one added line, which
            // the status test counts on.
            sandbox.commit_file(code_root, "own" + std::to_string(i) + ".txt", "o\n",
                                "own " + std::to_string(i));
        }
    }

    // A worktree of the artifact's branch at `.worktrees/<id>`, the folder excluded as starting
    // work excludes it.
    std::filesystem::path add_worktree() {
        const auto worktree = code_root / ".worktrees" / ID;
        // Without the exclusion, git in the code root would report the worktree's folder as
        // untracked.
        Sandbox::write_file(code_root / ".git/info/exclude", ".worktrees\n");
        // The new branch starts at the code root's HEAD, while the code root keeps its own branch
        // checked out. The path goes through a shell, hence the quoting.
        sandbox.git(code_root, std::string("worktree add -q -b ") + BRANCH + " " +
                                   shell_quote(worktree.string()));
        return worktree;
    }

    // Each output form's text; Human and Raw must agree.
    struct Texts {
        std::string json;
        std::string human;
    };
    // Runs the call three times, Json first, then Human and Raw, so a handler that changes files
    // must give the same answer when repeated.
    template <class Call>
    Texts texts(Call call) {
        auto json = call(OutputFormat::Json);
        auto human = call(OutputFormat::Human);
        auto raw = call(OutputFormat::Raw);
        EXPECT_TRUE(json.ok() && human.ok() && raw.ok());
        // EXPECT_TRUE only records the failure, and ASSERT_TRUE cannot be used in a function that
        // returns a value; leaving here keeps the failed results from being dereferenced.
        if (!json.ok() || !human.ok() || !raw.ok()) return {};
        EXPECT_EQ(*human, *raw);
        return {*json, *human};
    }

    // Held by pointer so that it is built in SetUpTestSuite, after the dates are fixed, and freed
    // in TearDownTestSuite rather than at program exit.
    inline static std::unique_ptr<Sandbox> s_made;
    Sandbox sandbox;
    std::filesystem::path code_root;
};

// The branch holds four commits: "first" from main, then "own 1", "own 2" and "Third". Three of
// them are its own.
TEST_F(GitArtifactTest, LogListsTheArtifactsBranchWithItsFirstLinesAndTotal) {
    own_commits(2);
    // Verbatim cleanup keeps the carriage return, so the listing has to cut the subject before
    // "\r\n" and not just before "\n". The commit changes no file, hence --allow-empty.
    sandbox.git(code_root, "commit -q --allow-empty --cleanup=verbatim -m " +
                               shell_quote("Third\r\nbody line"));
    const auto log = [&](std::size_t limit, HistoryMode mode) {
        return texts([&](OutputFormat format) {
            return handle_log(std::string(ID), NO_TEXT, mode, limit, NO_TEXT, code_root, code_root,
                              format);
        });
    };
    // The limit cuts the listing and not the total: two of four commits are shown, newest first.
    EXPECT_EQ(log(2, HistoryMode::All).human,
              "4 commits on artifact/TRV-abc123 (showing 2)\n"
              "  " +
                  short_hash("HEAD") +
                  " Third\n"
                  "  " +
                  short_hash("HEAD~1") + " own 2\n");
    // No limit; the base's own commit left out in branch-only mode.
    EXPECT_EQ(log(0, HistoryMode::All).human.substr(0, 45),
              "4 commits on artifact/TRV-abc123 (showing 4)\n");
    // With main's "first" left out, the total itself drops from 4 to 3, not just the lines shown.
    EXPECT_EQ(log(0, HistoryMode::BranchOnly).human,
              "3 commits on artifact/TRV-abc123 (showing 3)\n"
              "  " +
                  short_hash("HEAD") +
                  " Third\n"
                  "  " +
                  short_hash("HEAD~1") +
                  " own 2\n"
                  "  " +
                  short_hash("HEAD~2") + " own 1\n");

    const std::string hash = sandbox.rev(code_root, "HEAD");
    // The counts ignore the limit of 1: four commits in total, three beyond main, and the same
    // three unpushed, as the branch was never pushed. Unlike the human form, the message keeps its
    // body and carriage return.
    EXPECT_EQ(log(1, HistoryMode::All).json,
              R"({"commits":[{"hash":")" + hash + R"(","shortHash":")" + hash.substr(0, 7) +
                  R"(","message":"Third\r\nbody line","author":"Test",)"
                  R"("authorEmail":"test@example.com","timestamp":1700000000,)"
                  R"("isBranchCommit":true}],"totalCount":4,"branchCommitCount":3,)"
                  R"("unpushedCommitCount":3,"branch":"artifact/TRV-abc123",)"
                  R"("isArtifactBranch":true,"artifactId":"TRV-abc123"})");
}

// The command runs in "/", away from the repository, and main is checked out, so neither the
// working directory nor HEAD can supply the commits of feature/x.
TEST_F(GitArtifactTest, LogOfANamedBranchIgnoresTheIdAndFiltersByFile) {
    sandbox.git(code_root, "checkout -q -b feature/x");
    sandbox.commit_file(code_root, "a.txt", "1\n", "touch a");
    sandbox.commit_file(code_root, "b.txt", "1\n", "touch b");
    sandbox.git(code_root, "checkout -q main");
    // Nothing would resolve this id: it is not even looked at.
    const auto log =
        handle_log(std::string("no/such id"), std::string("feature/x"), HistoryMode::All, 0,
                   std::string("a.txt"), "/", code_root, OutputFormat::Human);
    ASSERT_TRUE(log.ok()) << log.error().message();
    // The file filter applies to the count as well: the tip touches b.txt, so the one match is its
    // parent, feature/x~1.
    EXPECT_EQ(*log,
              "1 commits on feature/x (showing 1)\n  " + short_hash("feature/x~1") + " touch a\n");
}

TEST_F(GitArtifactTest, LogOfAnArtifactBranchReadsItsWorktreeWhenThereIsOne) {
    const auto worktree = add_worktree();
    sandbox.commit_file(worktree, "w.txt", "w\n", "in the worktree");
    // The branch given by name and the branch derived from the id must lead to the same commits.
    for (const auto& branch : {std::optional<std::string>(BRANCH), NO_TEXT}) {
        const auto log = handle_log(std::string(ID), branch, HistoryMode::BranchOnly, 0, NO_TEXT,
                                    code_root, code_root, OutputFormat::Human);
        ASSERT_TRUE(log.ok()) << log.error().message();
        // The branch began at main's tip, so branch-only mode leaves exactly the commit made in
        // the worktree.
        EXPECT_EQ(*log, "1 commits on artifact/TRV-abc123 (showing 1)\n  " +
                            short_hash("HEAD", worktree) + " in the worktree\n");
    }
}

// Three ways to fail: a branch that is not there, a directory that holds no repository, and an
// artifact that nothing identifies.
TEST_F(GitArtifactTest, LogFailuresNameTheirStep) {
    const auto missing = handle_log(NO_ID, std::string("nope"), HistoryMode::All, 0, NO_TEXT,
                                    code_root, code_root, OutputFormat::Json);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Parse error: Branch nope does not exist.");

    const auto not_a_repository = sandbox.root() / "plain";
    std::filesystem::create_directories(not_a_repository);
    const auto closed = handle_log(NO_ID, std::string("main"), HistoryMode::All, 0, NO_TEXT,
                                   not_a_repository, not_a_repository, OutputFormat::Json);
    ASSERT_FALSE(closed.ok());
    // Only the start is compared, since the rest is the reason the repository could not be opened;
    // the whole message is printed if the check fails.
    EXPECT_TRUE(closed.error().message().starts_with("Parse error: Failed to open repository at '" +
                                                     not_a_repository.string() + "': "))
        << closed.error().message();

    // Without an id, and on no artifact branch or worktree, nothing names the artifact.
    const auto unresolved = handle_log(NO_ID, NO_TEXT, HistoryMode::All, 0, NO_TEXT, code_root,
                                       code_root, OutputFormat::Human);
    ASSERT_FALSE(unresolved.ok());
    EXPECT_EQ(unresolved.error().kind(), CliError::Kind::Parse);
}

TEST_F(GitArtifactTest, CommitStagesEverythingWithTheTrailerInTheWorktree) {
    // The code root stays on main, so a commit that landed in the wrong checkout would show up in
    // main's log at the end.
    const auto worktree = add_worktree();
    Sandbox::write_file(worktree / "new.txt", "n\n");
    // The id comes from the worktree the command runs in.
    const auto json = handle_commit(NO_ID, "Add new", worktree, code_root, OutputFormat::Json);
    ASSERT_TRUE(json.ok()) << json.error().message();
    const std::string hash = sandbox.rev(worktree, "HEAD");
    // The trailer stands in a paragraph of its own after a blank line, as git expects of trailers,
    // and the answer carries the message with it.
    EXPECT_EQ(*json, R"({"artifact_id":"TRV-abc123","commit_hash":")" + hash +
                         R"(","message":"Add new\n\nArtifact-Id: TRV-abc123","short_hash":")" +
                         hash.substr(0, 7) + R"(","status":"ok"})");
    // The new file was untracked, so an empty status shows that the handler staged it and did not
    // rely on `git add` having been run.
    EXPECT_EQ(sandbox.git_output(worktree, "status --porcelain"), "");

    Sandbox::write_file(worktree / "new.txt", "m\n");
    // The first pass commits the edit, so the second finds the file unchanged and must still
    // succeed with the same form of answer. The expected hash is read after each call, from
    // whatever HEAD is by then.
    for (const OutputFormat format : {OutputFormat::Human, OutputFormat::Raw}) {
        // Run from the code root this time: the id alone has to lead to the worktree.
        const auto human = handle_commit(std::string(ID), "Edit", code_root, code_root, format);
        ASSERT_TRUE(human.ok()) << human.error().message();
        EXPECT_EQ(*human, "Committed " + short_hash("HEAD", worktree) +
                              " on artifact/TRV-abc123\nEdit\n\nArtifact-Id: TRV-abc123");
    }
    EXPECT_EQ(sandbox.git_output(code_root, "log --format=%s main"), "first");
}

// There is no worktree here and the code root is on main, so committing would put the artifact's
// work on the base branch.
TEST_F(GitArtifactTest, CommitOffTheArtifactsBranchIsRefusedAndCommitsNothing) {
    Sandbox::write_file(code_root / "new.txt", "n\n");
    const auto refused =
        handle_commit(std::string(ID), "Add new", code_root, code_root, OutputFormat::Json);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "Parse error: Not on artifact branch. Current: main, expected: "
              "artifact/TRV-abc123");
    // The log still ends at the fixture's one commit, so the refusal came before anything was
    // committed.
    EXPECT_EQ(sandbox.git_output(code_root, "log --format=%s"), "first");
}

TEST_F(GitArtifactTest, StatusShowsEveryLineOfAnActiveBranch) {
    // Pushed before the branch is made, so this commit belongs to the common base and counts
    // neither as ahead nor as behind.
    sandbox.commit_file(code_root, "shared.txt", "a\nb\nc\n", "add shared");
    sandbox.git(code_root, "push -q origin main");
    own_commits(2);
    // Changes the same line that main changes further down, which gives the conflict the status
    // has to foretell.
    sandbox.commit_file(code_root, "shared.txt", "a\nOURS\nc\n", "ours");
    // Pushed before the next commit, which leaves the branch one ahead of origin and none behind.
    sandbox.git(code_root, std::string("push -q origin ") + BRANCH);
    Sandbox::write_file(code_root / "unpushed.txt", "u\n");
    sandbox.git(code_root, "add unpushed.txt");
    // The carriage return checks that the last-commit line shows "unpushed" alone.
    sandbox.git(code_root, "commit -q --cleanup=verbatim -m " + shell_quote("unpushed\r\nmore"));
    sandbox.git(code_root, "checkout -q main");
    // One commit on main after the branch left it: the branch is now one behind its base.
    sandbox.commit_file(code_root, "shared.txt", "a\nTHEIRS\nc\n", "theirs");
    sandbox.git(code_root, "push -q origin main");
    sandbox.git(code_root, std::string("checkout -q ") + BRANCH);
    Sandbox::write_file(code_root / "README.md", "stashed\n");
    // Leaves one stash entry and puts README.md back to its committed text, so the edits that
    // follow are counted from a clean tree.
    sandbox.git(code_root, "stash -q");
    Sandbox::write_file(code_root / "README.md", "hello\nmore\nlines\n");
    // Emptying the file takes away its one line: the uncommitted change is +2 from README.md and
    // -1 from here.
    Sandbox::write_file(code_root / "own1.txt", "");

    // No id is given; the artifact is found from the branch checked out in the code root.
    const Texts status = texts(
        [&](OutputFormat format) { return handle_status(NO_ID, code_root, code_root, format); });
    // Committed work is one added line each in own1.txt, own2.txt and unpushed.txt plus one line
    // replaced in shared.txt: 4 files, +4 -1. The scope sets the working tree against the base, so
    // own1.txt, now empty, still counts as a file but adds no line, while README.md adds two: 5
    // files, +5 -1.
    EXPECT_EQ(status.human,
              "Artifact TRV-abc123 (branch artifact/TRV-abc123)\n"
              "  base branch: main\n"
              "  worktree: (none)\n"
              "  ahead of base: 4    behind base: 1\n"
              "  ahead of origin: 1  behind origin: 0\n"
              "  uncommitted: 2 file(s) 2 file(s), +2 -1\n"
              "  committed:   4 file(s), +4 -1\n"
              "  scope (vs main): 5 file(s), +5 -1\n"
              "  stash entries: 1\n"
              "  \u26a0 would conflict with main on merge\n"
              "  last commit: " +
                  short_hash("HEAD") + " unpushed\n");
    // Only the part before the commit list is compared; it must agree with the counts in the human
    // form, such as 4 own commits and 1 unpushed.
    EXPECT_TRUE(status.json.starts_with(
        R"({"artifactId":"TRV-abc123","branchName":"artifact/TRV-abc123","baseBranch":"main",)"
        R"("branchExists":true,"hasRemote":true,"hasRemoteTrackingBranch":true,)"
        R"("currentBranch":"artifact/TRV-abc123","isActive":true,"hasBranchCommits":true,)"
        R"("canPublish":false,"hasWorktree":false,"hasRebaseInProgress":false,)"
        R"("hasUncommittedChanges":true,"uncommittedCount":2,"stashCount":1,)"
        R"("branchCommitCount":4,"unpushedCommitCount":1,"commitsBehindRemote":0,)"
        R"("commitsBehindBase":1,"hasConflictsWithBase":true,"branchCommits":[)"))
        << status.json;
}

// A missing branch is an ordinary state to report, not a failure: the counts are zero and the
// answer is ok.
TEST_F(GitArtifactTest, StatusOfAnArtifactWithoutABranch) {
    const Texts status = texts([&](OutputFormat format) {
        return handle_status(std::string(ID), code_root, code_root, format);
    });
    EXPECT_EQ(status.human,
              "Artifact TRV-abc123 (branch artifact/TRV-abc123)\n"
              "  base branch: main\n"
              "  branch does not exist locally\n"
              "  worktree: (none)\n"
              "  ahead of base: 0    behind base: 0\n"
              "  ahead of origin: 0  behind origin: 0\n"
              "  working tree clean\n");
    EXPECT_NE(status.json.find(R"("branchExists":false,"hasRemote":true,)"), std::string::npos);
    // Without a branch these two fields are left out altogether rather than written as null or
    // false.
    EXPECT_EQ(status.json.find("hasConflictsWithBase"), std::string::npos);
    EXPECT_EQ(status.json.find("lastCommit"), std::string::npos);
}

// A split index, which libgit2 cannot read while git shows the change: no report, in either form
// and whether the branch exists or not, rather than a clean working tree; the form is named with
// the git command that brings the index back.
TEST_F(GitArtifactTest, StatusOfARepositoryLibgit2CannotReadFails) {
    // The round without the branch has to come first, since own_commits makes the branch and
    // leaves it checked out.
    for (const bool on_branch : {false, true}) {
        if (on_branch) own_commits(1);
        Sandbox::write_file(code_root / "README.md", "changed\n");
        sandbox.git(code_root, "update-index --split-index");
        // Checks the premise: git itself still sees the change, so a report of a clean tree would
        // be false.
        ASSERT_EQ(sandbox.git_output(code_root, "status --porcelain"), " M README.md");
        for (const OutputFormat format : {OutputFormat::Human, OutputFormat::Json}) {
            const auto status = handle_status(std::string(ID), code_root, code_root, format);
            ASSERT_FALSE(status.ok()) << *status;
            EXPECT_EQ(status.error().kind(), CliError::Kind::Parse);
            EXPECT_EQ(status.error().message(),
                      "Parse error: Cannot show the status: the index of " + code_root.string() +
                          " uses git's split index, which this program cannot read; run `git "
                          "update-index --no-split-index` (and `git config core.splitIndex false`) "
                          "and try again");
        }
        // Brings back an ordinary index, so the second round starts from the same state as the
        // first.
        sandbox.git(code_root, "update-index --no-split-index");
    }
}

// A code root without a commit yet: nothing to count, no branch, no last commit; the log has no
// branch to read.
TEST(GitArtifact, AnEmptyRepository) {
    // A plain TEST needs a suite name different from the fixture's, because GoogleTest does not
    // allow TEST and TEST_F in one suite.
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("empty");
    Sandbox::write_file(dir / "first.txt", "1\n");
    const auto status = handle_status(std::string(ID), dir, dir, OutputFormat::Human);
    ASSERT_TRUE(status.ok()) << status.error().message();
    EXPECT_EQ(*status,
              "Artifact TRV-abc123 (branch artifact/TRV-abc123)\n"
              "  base branch: main\n"
              "  branch does not exist locally\n"
              "  worktree: (none)\n"
              "  ahead of base: 0    behind base: 0\n"
              "  no remote configured\n"
              "  working tree clean\n");
    const auto log = handle_log(std::string(ID), NO_TEXT, HistoryMode::All, 0, NO_TEXT, dir, dir,
                                OutputFormat::Human);
    ASSERT_FALSE(log.ok());
    // The branch name is worked out from the id, so the error can name it although the repository
    // has no branch at all.
    EXPECT_EQ(log.error().message(), "Parse error: Branch artifact/TRV-abc123 does not exist.");
}

// Covers the three cases in order: a worktree exists, neither a worktree nor the checked-out
// branch matches, and the branch is checked out in the code root.
TEST_F(GitArtifactTest, DiscardResetsTheWorktreeElseTheCodeRootOnlyOnTheArtifactsBranch) {
    const auto worktree = add_worktree();
    Sandbox::write_file(worktree / "README.md", "changed in the worktree\n");
    Sandbox::write_file(worktree / "untracked.txt", "u\n");
    // A change to the same file in the other checkout: it must survive, which shows that the reset
    // was confined to the worktree.
    Sandbox::write_file(code_root / "README.md", "changed in the code root\n");
    const Texts discarded = texts([&](OutputFormat format) {
        // A second run finds nothing left to discard and answers the same.
        return handle_discard(std::string(ID), code_root, code_root, format);
    });
    EXPECT_EQ(discarded.json, R"({"artifact_id":"TRV-abc123","status":"ok"})");
    EXPECT_EQ(discarded.human, "Discarded uncommitted changes on artifact/TRV-abc123");
    // Empty output covers both kinds of change: the tracked file is restored and the untracked one
    // removed.
    EXPECT_EQ(sandbox.git_output(worktree, "status --porcelain"), "");
    EXPECT_EQ(Sandbox::read_file(code_root / "README.md"), "changed in the code root\n");

    // An artifact without a worktree whose branch is not checked out in the code root (a
    // mistyped id, say): the code root's work is someone else's and stays.
    Sandbox::write_file(code_root / "notes.txt", "notes\n");
    const std::string refusal =
        "Artifact TRV-other is not checked out here and has no worktree; nothing was discarded.";
    for (const auto format : {OutputFormat::Human, OutputFormat::Raw, OutputFormat::Json}) {
        const auto refused = handle_discard(std::string("TRV-other"), code_root, code_root, format);
        ASSERT_FALSE(refused.ok());
        // In the Json form the error message is itself the JSON object, with a status a caller can
        // test; the other forms carry the bare sentence behind the usual prefix.
        EXPECT_EQ(refused.error().message(),
                  format == OutputFormat::Json
                      ? R"({"artifact_id":"TRV-other","branch":"artifact/TRV-other","message":")" +
                            refusal + R"(","status":"not_checked_out"})"
                      : "Parse error: " + refusal);
    }
    EXPECT_EQ(Sandbox::read_file(code_root / "README.md"), "changed in the code root\n");
    EXPECT_EQ(Sandbox::read_file(code_root / "notes.txt"), "notes\n");

    // Its branch checked out in the code root: the code root itself is reset.
    sandbox.git(code_root, "checkout -q -b artifact/TRV-other");
    const auto other =
        handle_discard(std::string("TRV-other"), code_root, code_root, OutputFormat::Human);
    ASSERT_TRUE(other.ok()) << other.error().message();
    // The change that outlived both earlier steps goes now, and the untracked notes.txt with it.
    EXPECT_EQ(Sandbox::read_file(code_root / "README.md"), "hello\n");
    EXPECT_FALSE(std::filesystem::exists(code_root / "notes.txt"));
}

TEST_F(GitArtifactTest, DiscardNamesAGitLockFileItWouldTakeAndChangesNothing) {
    const auto worktree = add_worktree();
    Sandbox::write_file(worktree / "README.md", "changed in the worktree\n");
    Sandbox::write_file(worktree / "untracked.txt", "u\n");
    // Joins git's status, the file's text and the index entries, so a change to either the files
    // or the index alters the string.
    const auto state = [&] {
        return sandbox.git_output(worktree, "status --porcelain") +
               Sandbox::read_file(worktree / "README.md") +
               sandbox.git_output(worktree, "ls-files --stage");
    };
    const std::string before = state();
    // Git keeps a linked worktree's index and HEAD in this directory, named after the worktree's
    // folder, while branches stay in the shared `.git`. That is why the three lock files lie in
    // two places.
    const auto own = code_root / ".git" / "worktrees" / ID;
    for (const auto& lock : {own / "index.lock", own / "HEAD.lock",
                             code_root / ".git/refs/heads" / (std::string(BRANCH) + ".lock")}) {
        SCOPED_TRACE(lock.string());
        // An empty file is enough, because git takes a lock by creating the file and its mere
        // presence counts.
        Sandbox::write_file(lock, "");
        const auto refused =
            handle_discard(std::string(ID), code_root, code_root, OutputFormat::Human);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(),
                  "Parse error: " + lock.string() + " exists: a git command is running in " +
                      worktree.string() + ", or one was cut off. If none is running, remove " +
                      lock.string() + " and run the command again.");
        EXPECT_EQ(state(), before);
        // Each pass must meet one lock alone, or the message could name a file left from the pass
        // before.
        std::filesystem::remove(lock);
    }
    // The same call succeeds once the locks are gone, so nothing else was holding it back.
    const auto discarded =
        handle_discard(std::string(ID), code_root, code_root, OutputFormat::Human);
    ASSERT_TRUE(discarded.ok()) << discarded.error().message();
    EXPECT_EQ(sandbox.git_output(worktree, "status --porcelain"), "");
}

}  // namespace
}  // namespace tarvic::commands::git

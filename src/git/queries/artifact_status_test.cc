// The artifact status report on real repositories, in each of its shapes: no branch, an inactive
// branch, an active branch clean and dirty, a worktree, a detached HEAD, a rebase under way,
// stashes and a conflicting base; written as JSON and as lines for people.
#include "git/queries/artifact_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/sanitizers.h"
#include "git/queries/status.h"
#include "git/repo.h"
#include "git/test_repo.h"

#if defined(TARVIC_ADDRESS_SANITIZER)
// Set only under the address sanitizer, so the header included here and the calls to switch leak
// reporting off and on in the damaged-files test are compiled together or not at all.
#define TARVIC_LEAK_CHECK 1
#include <sanitizer/lsan_interface.h>
#endif

namespace tarvic::git::artifact_status {
namespace {

using testing::Sandbox;
using testing::shell_quote;

constexpr const char* ID = "TRV-abc123";
// Has to stay "artifact/" followed by ID: the report derives the branch name from the id and would
// otherwise look for a branch these tests never create.
constexpr const char* BRANCH = "artifact/TRV-abc123";
// The JSON of a default DiffStats. It has no "filesList" key, which the expected JSON of a branch
// with changes does carry.
const std::string EMPTY_STATS = R"({"files":0,"additions":0,"deletions":0})";

// Google Test builds a new fixture for each test, so every test works in its own sandbox and the
// repositories named "app" do not meet.
class ArtifactStatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixed dates make the commit ids of a test the same on every run.
        ::setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
        ::setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    }
    // The environment belongs to the whole process, so the dates are taken out again before other
    // tests run git.
    void TearDown() override {
        ::unsetenv("GIT_AUTHOR_DATE");
        ::unsetenv("GIT_COMMITTER_DATE");
    }

    // Makes the report without an early check, so it runs on workers of its own. A failed report
    // marks the test as failed but still returns a default record, because a fatal assertion
    // cannot be used in a function that returns a value.
    ArtifactStatus status_of(const std::filesystem::path& code_root) {
        const Repository repository = std::move(repo::open(code_root)).value();
        auto status = assemble_artifact_status(repository, ID, code_root, "main");
        EXPECT_TRUE(status.ok()) << status.error();
        return status.ok() ? std::move(status).value() : ArtifactStatus{};
    }

    // The JSON of a commit as the report lists it.
    std::string commit_json(const std::filesystem::path& dir, const std::string& revision,
                            const std::string& message, const std::string& stats = "") {
        // `message` goes into the JSON as it stands, so the caller passes it already escaped.
        // `stats` follows the last member directly and therefore has to begin with its own comma.
        const std::string hash = sandbox.rev(dir, revision);
        return R"({"hash":")" + hash + R"(","shortHash":")" + hash.substr(0, 7) +
               R"(","message":")" + message +
               R"(","author":"Test","authorEmail":"test@example.com","timestamp":1700000000,)"
               R"("isBranchCommit":true)" +
               stats + "}";
    }

    Sandbox sandbox;
};

// Without the branch the report reads the operative facts and the uncommitted changes and skips
// read_branch, so counts and statistics keep their defaults.
TEST_F(ArtifactStatusTest, NoBranch) {
    const auto dir = sandbox.make_repository("app");
    const ArtifactStatus status = status_of(dir);
    // Comparing the whole text fixes the order of the keys too. The worktree path, the conflict
    // test and the last commit are empty optionals here, so their keys are absent rather than
    // null.
    EXPECT_EQ(to_json(status),
              R"({"artifactId":"TRV-abc123","branchName":"artifact/TRV-abc123",)"
              R"("baseBranch":"main","branchExists":false,"hasRemote":false,)"
              R"("hasRemoteTrackingBranch":false,"currentBranch":"main","isActive":false,)"
              R"("hasBranchCommits":false,"canPublish":false,"hasWorktree":false,)"
              R"("hasRebaseInProgress":false,"hasUncommittedChanges":false,"uncommittedCount":0,)"
              R"("stashCount":0,"branchCommitCount":0,"unpushedCommitCount":0,)"
              R"("commitsBehindRemote":0,"commitsBehindBase":0,"branchCommits":[],"totalStats":)" +
                  EMPTY_STATS + R"(,"uncommittedStats":)" + EMPTY_STATS + R"(,"committedStats":)" +
                  EMPTY_STATS + "}");
    EXPECT_EQ(to_human(status),
              "Artifact TRV-abc123 (branch artifact/TRV-abc123)\n"
              "  base branch: main\n"
              "  branch does not exist locally\n"
              "  worktree: (none)\n"
              "  ahead of base: 0    behind base: 0\n"
              "  no remote configured\n"
              "  working tree clean\n");
}

// The branch has a commit of its own, yet "hasBranchCommits" is false and the distance to the base
// is 0: for a branch that is not active read_branch skips the counts, and those fields keep their
// defaults.
TEST_F(ArtifactStatusTest, AnInactiveBranchReportsOnlyItsLastCommit) {
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    Sandbox::write_file(dir / "own.txt", "o\n");
    sandbox.git(dir, "add own.txt");
    // The verbatim clean-up keeps the carriage return in the message; git's default clean-up
    // strips white space at the ends of lines and would remove it.
    sandbox.git(dir, "commit -q --cleanup=verbatim -m " + shell_quote("Own work\r\nmore"));
    sandbox.git(dir, "checkout -q main");
    const ArtifactStatus status = status_of(dir);
    const std::string json = to_json(status);
    EXPECT_NE(json.find(R"("branchExists":true,"hasRemote":true,"hasRemoteTrackingBranch":false,)"
                        R"("currentBranch":"main","isActive":false,"hasBranchCommits":false,)"
                        R"("canPublish":false,)"),
              std::string::npos)
        << json;
    // The conflict test is not run for an inactive branch, and its absence is shown by a missing
    // key. A false here would claim that the merge had been tried.
    EXPECT_EQ(json.find("hasConflictsWithBase"), std::string::npos);
    // The last commit is expected without additions, deletions or files, so commit_json gets no
    // statistics. The message keeps both of its lines in the JSON.
    EXPECT_TRUE(json.ends_with(R"("branchCommits":[],"totalStats":)" + EMPTY_STATS +
                               R"(,"uncommittedStats":)" + EMPTY_STATS + R"(,"committedStats":)" +
                               EMPTY_STATS + R"(,"lastCommit":)" +
                               commit_json(dir, BRANCH, "Own work\\r\\nmore") + "}"))
        << json;
    // The lines for people show just the first line of the same message, cut at the line feed and
    // without the carriage return.
    const std::string hash = sandbox.rev(dir, BRANCH).substr(0, 7);
    EXPECT_EQ(to_human(status),
              "Artifact TRV-abc123 (branch artifact/TRV-abc123)\n"
              "  base branch: main\n"
              "  worktree: (none)\n"
              "  ahead of base: 0    behind base: 0\n"
              "  ahead of origin: 0  behind origin: 0\n"
              "  working tree clean\n"
              "  last commit: " +
                  hash + " Own work\n");
}

// can_publish needs three things at once: commits on the branch, no uncommitted changes and an
// active branch. The second half of the test changes just the uncommitted state, so that alone
// turns the answer.
TEST_F(ArtifactStatusTest, AnActiveCleanBranchCanPublishAndADirtyOneCannot) {
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(dir, "a.txt", "1\n", "first own");
    sandbox.commit_file(dir, "a.txt", "1\n2\n", "second own");

    const ArtifactStatus clean = status_of(dir);
    EXPECT_TRUE(clean.is_active);
    EXPECT_TRUE(clean.has_branch_commits);
    EXPECT_TRUE(clean.can_publish);
    EXPECT_EQ(clean.branch_commit_count, 2u);
    // The branch is never pushed, so both of its commits count as unpushed as well as ahead of
    // main.
    EXPECT_EQ(clean.unpushed_commit_count, 2u);
    EXPECT_EQ(clean.has_conflicts_with_base, false);
    const std::string json = to_json(clean);
    // Commits are listed newest first. The file entries are expected with 0 additions and
    // deletions, while the line counts stand in the totals: 1 for each commit, 2 for the branch.
    // The file is "modified" in the second commit but "added" in the total, since main does not
    // have it.
    EXPECT_NE(json.find(R"("hasConflictsWithBase":false,"branchCommits":[)" +
                        commit_json(dir, "HEAD", "second own",
                                    R"(,"additions":1,"deletions":0,"fileCount":1,"files":[)"
                                    R"({"path":"a.txt","status":"modified","additions":0,)"
                                    R"("deletions":0}])") +
                        "," +
                        commit_json(dir, "HEAD~1", "first own",
                                    R"(,"additions":1,"deletions":0,"fileCount":1,"files":[)"
                                    R"({"path":"a.txt","status":"added","additions":0,)"
                                    R"("deletions":0}])") +
                        R"(],"totalStats":{"files":1,"additions":2,"deletions":0,"filesList":[)"
                        R"({"path":"a.txt","status":"added","additions":0,"deletions":0}]},)"
                        R"("uncommittedStats":)" +
                        EMPTY_STATS),
              std::string::npos)
        << json;

    // One more line on top of the two committed ones. The report below then shows +1 uncommitted,
    // +2 committed and +3 in scope, the scope being the working tree against main.
    Sandbox::write_file(dir / "a.txt", "1\n2\n3\n");
    const ArtifactStatus dirty = status_of(dir);
    EXPECT_FALSE(dirty.can_publish);
    EXPECT_EQ(dirty.uncommitted_count, 1u);
    // The uncommitted line names the files twice: first the count from the status, then the text
    // of the statistics, which begins with its own number of files.
    EXPECT_EQ(to_human(dirty),
              "Artifact TRV-abc123 (branch artifact/TRV-abc123)\n"
              "  base branch: main\n"
              "  worktree: (none)\n"
              "  ahead of base: 2    behind base: 0\n"
              "  ahead of origin: 2  behind origin: 0\n"
              "  uncommitted: 1 file(s) 1 file(s), +1 -0\n"
              "  committed:   1 file(s), +2 -0\n"
              "  scope (vs main): 1 file(s), +3 -0\n"
              "  last commit: " +
                  sandbox.rev(dir, "HEAD").substr(0, 7) + " second own\n");
}

// The code root stays on main and the branch is checked out in the worktree alone, so is_active
// can come only from has_worktree.
TEST_F(ArtifactStatusTest, AWorktreeMakesTheBranchActiveWhateverTheCodeRootHasCheckedOut) {
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("branch ") + BRANCH);
    const auto worktree = dir / ".worktrees" / ID;
    sandbox.git(dir, "worktree add -q " + shell_quote(worktree.string()) + " " + BRANCH);
    sandbox.commit_file(worktree, "w.txt", "w\n", "in the worktree");
    Sandbox::write_file(worktree / "w.txt", "changed\n");

    const ArtifactStatus status = status_of(dir);
    EXPECT_TRUE(status.has_worktree);
    // The path is reported with a trailing slash, in the record, the JSON and the lines for
    // people. The error message of a failed report drops it.
    EXPECT_EQ(status.worktree_path, worktree.string() + "/");
    // Read from the worktree's repository, which replaces the code root's as the operative one.
    // The commit and the changed file counted below exist in the worktree too, not in the code
    // root's checkout.
    EXPECT_EQ(status.current_branch, BRANCH);
    EXPECT_TRUE(status.is_active);
    EXPECT_EQ(status.branch_commit_count, 1u);
    EXPECT_EQ(status.uncommitted_count, 1u);
    EXPECT_NE(
        to_json(status).find(R"("hasWorktree":true,"worktreePath":")" + worktree.string() +
                             R"(/","hasRebaseInProgress":false,"hasUncommittedChanges":true)"),
        std::string::npos);
    EXPECT_NE(to_human(status).find("  worktree: " + worktree.string() + "/\n"), std::string::npos);
}

// HEAD still points at the branch's newest commit, but the current branch reads "HEAD", which is
// not the branch's name. Without a worktree that leaves the branch inactive.
TEST_F(ArtifactStatusTest, ADetachedHeadLeavesOnlyTheWorktreeToMakeItActive) {
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(dir, "a.txt", "a\n", "own");
    sandbox.git(dir, "checkout -q --detach");
    const ArtifactStatus status = status_of(dir);
    EXPECT_EQ(status.current_branch, "HEAD");
    EXPECT_FALSE(status.is_active);
    EXPECT_FALSE(status.has_conflicts_with_base.has_value());
    // The last commit is read for any branch that exists, active or not.
    EXPECT_TRUE(status.last_commit.has_value());
}

TEST_F(ArtifactStatusTest, ARebaseStashesAndAConflictingBaseAreShown) {
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.commit_file(dir, "shared.txt", "a\nb\nc\n", "add shared");
    sandbox.git(dir, "push -q origin main");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(dir, "shared.txt", "a\nOURS\nc\n", "ours");
    sandbox.git(dir, "checkout -q main");
    // Both sides now change the second line of shared.txt from the same ancestor, so merging them
    // cannot be resolved without a person.
    sandbox.commit_file(dir, "shared.txt", "a\nTHEIRS\nc\n", "theirs");
    sandbox.git(dir, "push -q origin main");
    sandbox.git(dir, std::string("checkout -q ") + BRANCH);
    // git stash leaves untracked files alone, so a tracked file is changed each time. Each stash
    // restores it, and the working tree is clean again for the checks and the rebase below.
    for (int i = 0; i < 2; ++i) {
        Sandbox::write_file(dir / "README.md", "stash " + std::to_string(i) + "\n");
        sandbox.git(dir, "stash -q");
    }

    const ArtifactStatus before = status_of(dir);
    EXPECT_EQ(before.has_conflicts_with_base, true);
    EXPECT_EQ(before.stash_count, 2u);
    // The one commit is "theirs", made on main after the branch left it.
    EXPECT_EQ(before.commits_behind_base, 1u);
    const std::string human = to_human(before);
    EXPECT_NE(human.find("  stash entries: 2\n  \u26a0 would conflict with main on merge\n"),
              std::string::npos)
        << human;

    // The rebase stops at the conflict and git exits with an error, which is why it may fail here.
    // The repository is left in the middle of the rebase, the state the next report has to
    // recognise.
    sandbox.git(dir, "rebase -q main", /*may_fail=*/true);
    const ArtifactStatus rebasing = status_of(dir);
    EXPECT_TRUE(rebasing.has_rebase_in_progress);
    // git detaches HEAD during a rebase, yet the branch being rebased has to be named. With "HEAD"
    // as the current branch the report would treat the branch as inactive and skip its counts.
    EXPECT_EQ(rebasing.current_branch, BRANCH);
    EXPECT_NE(to_human(rebasing).find("  worktree: (none)\n  \u26a0 rebase in progress\n"),
              std::string::npos);
    EXPECT_NE(to_json(rebasing).find(R"("hasRebaseInProgress":true,)"), std::string::npos);
}

// A bare repository has no working directory, so the stash count keeps its default and the
// uncommitted changes are taken as none before a status list is asked for. The report therefore
// succeeds.
TEST_F(ArtifactStatusTest, ABareRepositoryHasNoStashesToCount) {
    const auto bare = sandbox.make_bare("app.git");
    const ArtifactStatus status = status_of(bare);
    EXPECT_EQ(status.stash_count, 0u);
    EXPECT_FALSE(status.branch_exists);
}

// An index libgit2 cannot read (split, or damaged) is never reported clean: the report fails with
// libgit2's error, in the code root and in a worktree alike.
TEST_F(ArtifactStatusTest, AnIndexLibgit2CannotReadFailsTheReport) {
    // `error` is the exact text expected from libgit2, which the report puts after the path of the
    // repository.
    struct Case {
        const char* name;
        std::function<void(Sandbox&, const std::filesystem::path&)> damage;
        const char* error;
    };
    const Case cases[] = {
        {"split", [](Sandbox& s, const auto& dir) { s.git(dir, "update-index --split-index"); },
         "unsupported mandatory extension: 'link'; class=Index (10)"},
        {"a wrong checksum",
         [](Sandbox&, const std::filesystem::path& dir) {
             const std::filesystem::path index = dir / ".git/index";
             std::string bytes = Sandbox::read_file(index);
             // Flips the lowest bit of the last byte. An index ends with a checksum of what
             // precedes it, so the entries stay intact and just the checksum is wrong.
             bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 1);
             Sandbox::write_file(index, bytes);
         },
         "invalid data in index - calculated checksum does not match expected; class=Index (10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a sandbox of its own, since the damage would otherwise carry over into
        // the next one.
        Sandbox box;
        const auto dir = box.make_repository("app");
        box.git(dir, std::string("checkout -q -b ") + BRANCH);
        box.commit_file(dir, "a.txt", "a\n", "own work");
        Sandbox::write_file(dir / "a.txt", "changed\n");
        // The damage comes last: the git commands above need a readable index, and some of them
        // would write a new one. The changed file is already there, so a report that hid the error
        // would also hide a real change.
        c.damage(box, dir);
        const Repository repository = std::move(repo::open(dir)).value();
        // The error has to be the same whether the working directory was checked early or the
        // report reads it on its own.
        for (const bool early : {false, true}) {
            // Declared before the early check that runs on them, so they are destroyed after it.
            diff::Workers workers(diff::REPORT_WORKERS);
            const auto run = early ? diff::EarlyCheck::start(dir, workers) : nullptr;
            auto status = assemble_artifact_status(repository, ID, dir, "main", run.get());
            ASSERT_FALSE(status.ok()) << to_json(*status);
            EXPECT_EQ(status.error(),
                      "Cannot read the repository at " + dir.string() + ": " + c.error);
        }
    }
    // In the artifact's worktree, the worktree's index.
    const auto code_root = sandbox.make_repository("app");
    const auto worktree = code_root / ".worktrees" / ID;
    sandbox.git(code_root,
                "worktree add -q -b " + std::string(BRANCH) + " " + shell_quote(worktree.string()));
    // A worktree has its own index, so the code root's stays readable and the failure can come
    // only from the worktree's.
    sandbox.git(worktree, "update-index --split-index");
    const Repository repository = std::move(repo::open(code_root)).value();
    auto status = assemble_artifact_status(repository, ID, code_root, "main");
    ASSERT_FALSE(status.ok());
    // The worktree's path is named, without the trailing slash that worktree_path carries.
    EXPECT_EQ(status.error(), "Cannot read the repository at " + worktree.string() +
                                  ": unsupported mandatory extension: 'link'; class=Index (10)");
}

// Damaged files under a report with changed files to count (read from the packs): no crash, and
// libgit2's answer where libgit2 reads the repository, else its error (that of its status list).
TEST_F(ArtifactStatusTest, DamagedFilesGiveLibgit2sAnswerOrItsError) {
    namespace fs = std::filesystem;
    // Built once in the fixture's sandbox and left undamaged; each case below works on a copy.
    const auto made = sandbox.make_repository("app");
    for (int k = 0; k < 40; ++k) {
        Sandbox::write_file(made / ("f" + std::to_string(k)), "one\ntwo\n");
    }
    sandbox.git(made, "add -A");
    sandbox.git(made, "commit -q -m files");
    sandbox.git(made, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(made, "own.txt", "own\n", "own work");
    // Gathers the objects into one pack and drops the loose copies, so damage to the pack cannot
    // be covered by another copy of an object.
    sandbox.git(made, "repack -q -a -d");
    for (int k = 0; k < 20; ++k) Sandbox::write_file(made / ("f" + std::to_string(k)), "one\n2\n");
    // Writes a number with its highest byte first, as git's index and pack index store them:
    // 0x10000002 becomes the bytes 10 00 00 02. All four bytes from `at` on must lie inside the
    // string.
    const auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (24 - 8 * k));
    };
    // Rewrites the one file below `dir` whose name ends with `suffix`.
    const auto rewrite = [](const fs::path& dir, const std::string& suffix, const auto& change) {
        for (const auto& file : fs::recursive_directory_iterator(dir)) {
            if (!file.path().string().ends_with(suffix)) continue;
            std::string bytes = Sandbox::read_file(file.path());
            change(bytes);
            // git writes pack files and their indexes read-only, so they have to be made writable
            // before they are replaced.
            fs::permissions(file.path(), fs::perms::owner_write, fs::perm_options::add);
            Sandbox::write_file(file.path(), bytes);
        }
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        // libgit2 1.5 leaks the reference a revision names where the object it points at cannot
        // be read: the report runs on this thread alone (no workers), its leaks not reported.
        bool libgit2_leaks = false;
    };
    const Case cases[] = {
        {"intact", [](const fs::path&) {}},
        {"an index claiming 0xffffffff entries",
         [&](const fs::path& dir) {
             // The number of entries follows the signature and the version, four bytes each, hence
             // offset 8.
             rewrite(dir / ".git", "/index", [&](std::string& b) { put32(b, 8, 0xffffffffu); });
         }},
        {"an index cut short",
         [&](const fs::path& dir) {
             rewrite(dir / ".git", "/index", [](std::string& b) { b.resize(b.size() / 2); });
         }},
        {"a pack index whose fanout exceeds its count",
         [&](const fs::path& dir) {
             rewrite(dir / ".git/objects/pack", ".idx", [&](std::string& b) {
                 // The table of 256 counts starts after an eight-byte header. Entries 0 to 254 get
                 // rising values from 0x10000000 on, so the order still looks right, while the
                 // last entry, the total, is left as it was and is far smaller.
                 for (std::uint32_t k = 0; k < 255; ++k) put32(b, 8 + 4 * k, 0x10000000u + k);
             });
         },
         true},
        {"a pack cut short",
         [&](const fs::path& dir) {
             // The pack's index is untouched and goes on naming places that now lie past the end
             // of the file.
             rewrite(dir / ".git/objects/pack", ".pack",
                     [](std::string& b) { b.resize(b.size() / 2); });
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.copy_from(sandbox);
        const fs::path dir = box.root() / "app";
        c.damage(dir);
#ifdef TARVIC_LEAK_CHECK
        // Leak reporting is switched off for the calling thread alone, which is why these cases
        // run without workers.
        if (c.libgit2_leaks) __lsan_disable();
#endif
        // Held in an optional so that it can be closed at a chosen point, before leak reporting is
        // switched on again.
        std::optional<Repository> repository = std::move(repo::open(dir)).value();
        // The yardstick for the report: libgit2's own count on the damaged repository, or its
        // error. Which of the two a kind of damage gives is not fixed here, just that the report
        // agrees with it.
        const auto libgit2 = status::count_uncommitted_files(*repository);
        diff::Workers workers(c.libgit2_leaks ? 0 : diff::REPORT_WORKERS);
        auto early = diff::EarlyCheck::start(dir, workers);
        auto status = assemble_artifact_status(*repository, ID, dir, "main", early.get());
        early.reset();
        repository.reset();
#ifdef TARVIC_LEAK_CHECK
        // Comes before the assertions: a fatal one returns from the test, and leak reporting would
        // then stay off for this thread.
        if (c.libgit2_leaks) __lsan_enable();
#endif
        if (libgit2.ok()) {
            ASSERT_TRUE(status.ok()) << status.error();
            EXPECT_EQ(status->uncommitted_count, *libgit2);
        } else {
            ASSERT_FALSE(status.ok()) << to_json(*status);
            EXPECT_EQ(status.error(),
                      "Cannot read the repository at " + dir.string() + ": " + libgit2.error());
        }
    }
}

// Linux keeps one directory per thread under /proc/self/task, so the count includes the calling
// thread.
std::size_t threads_now() {
    std::size_t threads = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++threads;
    }
    return threads;
}

// The most threads the process ran at once while `work` ran, the sampling thread left out: read
// from /proc/self/task as often as it can be.
std::size_t peak_threads(const std::function<void()>& work) {
    // Written by this thread while the sampler reads it, so it has to be atomic. `peak` needs no
    // such care, as it is read here only after the sampler has been joined.
    std::atomic<bool> done{false};
    std::size_t peak = 0;
    std::thread sampler([&] {
        while (!done) peak = std::max(peak, threads_now());
    });
    work();
    done = true;
    sampler.join();
    // Takes the sampler off the count: a highest sample of 7 gives 6. The lower limit of 1 keeps
    // the subtraction from wrapping round if no sample was taken. Threads that live between two
    // samples go unseen, so the result can be too low but not too high.
    return std::max<std::size_t>(peak, 1) - 1;
}

// A report of a branch with many changed files (so that every part of it that shares out work
// has enough), as the status command makes it: at most six threads in all, the caller's one.
TEST_F(ArtifactStatusTest, RunsAtMostSixThreads) {
    const auto dir = sandbox.make_repository("app");
    // Spreads the files evenly over ten directories, d0 to d9, with 20 in each.
    for (int k = 0; k < 200; ++k) {
        Sandbox::write_file(dir / ("d" + std::to_string(k % 10)) / ("f" + std::to_string(k)),
                            "line one\nline two\n");
    }
    sandbox.git(dir, "add -A");
    sandbox.git(dir, "commit -q -m files");
    sandbox.git(dir, std::string("checkout -q -b ") + BRANCH);
    sandbox.commit_file(dir, "own.txt", "own\n", "own work");
    sandbox.git(dir, "repack -q -a -d");
    for (int k = 0; k < 150; ++k) {
        Sandbox::write_file(dir / ("d" + std::to_string(k % 10)) / ("f" + std::to_string(k)),
                            "line one\nline 2\nline three\n");
    }
    // Measured first because the process may already run threads besides the caller's; the limit
    // below applies to what the report adds.
    const std::size_t before = threads_now();
    std::optional<ArtifactStatus> status;
    const std::size_t during = peak_threads([&] {
        // Created inside the measured work, so that the early check's threads are sampled together
        // with the report's.
        diff::Workers workers(diff::REPORT_WORKERS);
        const auto early = diff::EarlyCheck::start(dir, workers);
        const Repository repository = std::move(repo::open(dir)).value();
        status = assemble_artifact_status(repository, ID, dir, "main", early.get()).value();
        EXPECT_LE(workers.started(), diff::REPORT_WORKERS);
    });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->uncommitted_count, 150u);
    // Each of the 150 files replaces its second line and gains a third, which makes two added
    // lines: 150 times 2 is 300.
    EXPECT_EQ(status->uncommitted_stats.additions, 300u);
    // This thread and at most five others.
    EXPECT_GE(during, before);
    // The counts are unsigned, so a `during` below `before` would wrap to a huge difference; the
    // check above shows that case for what it is.
    EXPECT_LE(during - before, 5u);
    // Ties the literal limit above to the constant: whoever changes the number of workers has to
    // revisit both.
    EXPECT_EQ(diff::REPORT_WORKERS, 5u);
}

TEST(FirstLine, EndsAtTheFirstLineFeedWithoutItsCarriageReturn) {
    // The line feed is at position 8, so the line is first "subject" with its carriage return,
    // shorter than the message, and the carriage return is then dropped.
    EXPECT_EQ(first_line("subject\r\nbody"), "subject");
    EXPECT_EQ(first_line("subject\nbody"), "subject");
    // Without a line feed the line is the whole message, and its carriage return is kept as part
    // of the text.
    EXPECT_EQ(first_line("only\r"), "only\r");
    EXPECT_EQ(first_line(""), "");
}

}  // namespace
}  // namespace tarvic::git::artifact_status

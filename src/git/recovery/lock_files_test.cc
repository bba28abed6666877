// git's lock files of a checkout found and named, in a linked worktree whose index and HEAD are
// its own and whose references are the main repository's.
#include "git/recovery/lock_files.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <tuple>

#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// Writes empty lock files by hand into sandbox repositories, or makes up libgit2 errors, and
// checks which lock and checkout lock_files then names. The full wording of a refusal is spelled
// out in the first test; the later ones compare with held_text() instead, so they check the choice
// of lock and not the words.
TEST(LockFilesTest, TheFirstHeldLockIsNamedWithTheCheckout) {
    Sandbox sandbox;
    const auto main = sandbox.make_repository("main");
    sandbox.git(main, "worktree add -q -b artifact/X " + (sandbox / "wt").string());
    auto worktree = repo::open(sandbox / "wt");
    ASSERT_TRUE(worktree.ok());
    const std::string refs[] = {"refs/heads/artifact/X"};
    const auto own = main / ".git/worktrees/wt";
    // Listed from the lock that gives way to the others to the one that beats them: reference,
    // HEAD, index. The loop leaves each lock in place, so another order here would fail.
    const std::filesystem::path locks[] = {main / ".git/refs/heads/artifact/X.lock",
                                           own / "HEAD.lock", own / "index.lock"};
    EXPECT_EQ(lock_files::held_refusal(*worktree, refs), std::nullopt);
    // Each lock made in turn wins over the ones made before it.
    for (const auto& lock : locks) {
        Sandbox::write_file(lock, "");
        EXPECT_EQ(lock_files::first_held(*worktree, refs), lock);
    }
    const std::string index = (own / "index.lock").string();
    EXPECT_EQ(lock_files::held_refusal(*worktree, refs),
              index + " exists: a git command is running in " + (sandbox / "wt").string() +
                  ", or one was cut off. If none is running, remove " + index +
                  " and run the command again.");
    // The main checkout's own index is another one.
    auto opened = repo::open(main);
    ASSERT_TRUE(opened.ok());
    // The branch's lock still lies in this .git, but no references are passed, so it is not
    // reported.
    EXPECT_EQ(lock_files::first_held(*opened, {}), std::nullopt);
}

TEST(LockFilesTest, ABranchsDeletionNamesTheLocksItWouldTake) {
    Sandbox sandbox;
    const auto main = sandbox.make_repository("main");
    sandbox.git(main, "branch loose");
    sandbox.git(main, "branch packed");
    // Moves the branches made so far into packed-refs and removes their loose files. Those made
    // after it stay loose, and the table relies on that difference.
    sandbox.git(main, "pack-refs --all");
    sandbox.git(main, "branch loose2");
    sandbox.git(main, "branch tracking");
    sandbox.git(main, "config branch.tracking.merge refs/heads/tracking");
    auto opened = repo::open(main);
    ASSERT_TRUE(opened.ok());
    const auto refs = main / ".git/refs/heads";
    const auto packed_lock = main / ".git/packed-refs.lock";
    const auto named = [&](const std::filesystem::path& lock) {
        return std::optional(lock_files::held_text(lock, main));
    };
    // branch | lock made | refusal
    const std::tuple<std::string, std::filesystem::path, std::optional<std::string>> cases[] = {
        {"loose2", refs / "loose2.lock", named(refs / "loose2.lock")},
        {"packed", refs / "packed.lock", named(refs / "packed.lock")},
        {"packed", packed_lock, named(packed_lock)},
        // A loose branch is deleted without rewriting packed-refs; no branch, nothing to delete.
        {"loose2", packed_lock, std::nullopt},
        {"none", refs / "none.lock", std::nullopt},
        {"index", main / ".git/index.lock", std::nullopt},
        // The deletion removes the branch's entries of the configuration, under its lock.
        {"tracking", main / ".git/config.lock", named(main / ".git/config.lock")},
        {"loose2", main / ".git/config.lock", std::nullopt},
    };
    for (const auto& [branch, lock, refusal] : cases) {
        SCOPED_TRACE(branch + " " + lock.string());
        EXPECT_EQ(lock_files::deletion_refusal(*opened, branch), std::nullopt);
        Sandbox::write_file(lock, "");
        EXPECT_EQ(lock_files::deletion_refusal(*opened, branch), refusal);
        // Each row starts without locks: were packed.lock left from the second row, the third,
        // also about `packed`, would be refused at its first check.
        std::filesystem::remove(lock);
    }
}

TEST(LockFilesTest, LibgitsLockedFailuresNameTheLockFile) {
    Sandbox sandbox;
    const auto main = sandbox.make_repository("main");
    auto opened = repo::open(main);
    ASSERT_TRUE(opened.ok());
    // Not created in this test: with GIT_ELOCKED the lock is named from the error alone.
    const auto ref_lock = main / ".git/refs/heads/x.lock";
    const GitError ref{GIT_ELOCKED, GIT_ERROR_OS,
                       "failed to lock file '" + ref_lock.string() + "' for writing"};
    // The message names no file, so the index's lock has to follow from the error's class.
    const GitError index{GIT_ELOCKED, GIT_ERROR_INDEX,
                         "the index is locked; this might be due to a concurrent or crashed "
                         "process"};
    // Same code and class as `ref`, but what it quotes is no lock file, so libgit2's text has to
    // stay.
    const GitError locked_worktree{GIT_ELOCKED, GIT_ERROR_OS, "failed to remove - 'a' is locked"};
    // Quotes a name ending in .lock, yet the failure is a missing reference: the name alone must
    // not count.
    const GitError other{GIT_ENOTFOUND, GIT_ERROR_REFERENCE, "reference 'x.lock' not found"};
    EXPECT_EQ(lock_files::failure_text(*opened, ref), lock_files::held_text(ref_lock, main));
    EXPECT_EQ(lock_files::failure_text(*opened, index),
              lock_files::held_text(main / ".git/index.lock", main));
    EXPECT_EQ(lock_files::failure_text(*opened, locked_worktree), locked_worktree.text());
    EXPECT_EQ(lock_files::failure_text(*opened, other), other.text());
}

TEST(LockFilesTest, AFailureToLockIsNamedWhateverItsCode) {
    Sandbox sandbox;
    const auto main = sandbox.make_repository("main");
    sandbox.git(main, "branch tracking");
    sandbox.git(main, "config branch.tracking.merge refs/heads/tracking");
    auto opened = repo::open(main);
    ASSERT_TRUE(opened.ok());
    const auto config_lock = main / ".git/config.lock";
    Sandbox::write_file(config_lock, "");
    // libgit2's own failure: the branch's configuration entries cannot be removed.
    git_reference* raw = nullptr;
    ASSERT_EQ(git_branch_lookup(&raw, opened->get(), "tracking", GIT_BRANCH_LOCAL), 0);
    const ReferencePtr branch(raw);
    const int code = git_branch_delete(branch.get());
    ASSERT_LT(code, 0);
    // Read at once, as a later libgit2 call may replace the error it keeps.
    const GitError deleting = last_error(code);
    // With GIT_ELOCKED the checks below would only repeat the case of the test above.
    EXPECT_NE(deleting.code, GIT_ELOCKED);
    EXPECT_EQ(lock_files::failure_text(*opened, deleting),
              lock_files::held_text(config_lock, main));
    // Takes the message without a code, and has no fallback: where failure_text() answers the
    // error's own text, this answers none.
    EXPECT_EQ(lock_files::lock_failure_text(*opened, deleting.message),
              lock_files::held_text(config_lock, main));
    // A lock file that is not there was not what stopped it: libgit2's text stays.
    std::filesystem::remove(config_lock);
    // Unlike `ref_lock` in the test above, the missing file matters here, as the code is not
    // GIT_ELOCKED.
    const GitError absent{GIT_ERROR, GIT_ERROR_OS,
                          "failed to lock file '" + config_lock.string() + "' for writing"};
    EXPECT_EQ(lock_files::failure_text(*opened, absent), absent.text());
    EXPECT_EQ(lock_files::lock_failure_text(*opened, absent.message), std::nullopt);
}

}  // namespace
}  // namespace tarvic::git

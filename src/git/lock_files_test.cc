// git's lock files of a checkout found and named, in a linked worktree whose index and HEAD are
// its own and whose references are the main repository's.
#include "git/lock_files.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

TEST(LockFilesTest, TheFirstHeldLockIsNamedWithTheCheckout) {
    Sandbox sandbox;
    const auto main = sandbox.make_repository("main");
    sandbox.git(main, "worktree add -q -b artifact/X " + (sandbox / "wt").string());
    auto worktree = repo::open(sandbox / "wt");
    ASSERT_TRUE(worktree.ok());
    const std::string refs[] = {"refs/heads/artifact/X"};
    const auto own = main / ".git/worktrees/wt";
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
    EXPECT_EQ(lock_files::first_held(*opened, {}), std::nullopt);
}

}  // namespace
}  // namespace tarvic::git

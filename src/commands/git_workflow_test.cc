// The workflow commands on real repositories: the base branch they need, the JSON of a start
// without origin, and when the daemon is asked for a token at all (the end-to-end tests cover the
// remote cases against a real origin).
#include "commands/git_workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/test_repo.h"

namespace tarvic::commands::git {
namespace {

using ::tarvic::git::testing::Sandbox;

// A daemon stand-in that records the hosts it is asked for and answers `token`.
struct RecordingSource {
    // One entry for each question, in the order asked, repeats included. An empty list therefore
    // proves that the daemon was never asked, and its size counts the questions.
    std::vector<std::string> hosts;
    // The returned function holds `this`, so it must not outlive the recorder. The token is copied
    // into it: sources made with different tokens answer differently but write to the same
    // `hosts`.
    CredentialSource source(std::optional<std::string> token) {
        return
            [this, token](
                std::string_view host) -> Result<std::optional<std::string>,
                                                 ::tarvic::git::credential_lookup::DaemonFailure> {
                hosts.emplace_back(host);
                return token;
            };
    }
};

// The repository has one branch, "feature", and no origin, so none of the places a base is looked
// for gives one.
TEST(StartWorking, WithoutADetectableBaseOnlyAnExplicitOneWorks) {
    Sandbox box;
    const auto root = box / "code";
    std::filesystem::create_directories(root);
    // The branch is named outright because git's default may be main or master, which would be
    // detected as the base and make the first call succeed.
    box.git(root, "init -q -b feature");
    // Without a commit "feature" would be an unborn branch, with nothing for the second call to
    // start a new branch from.
    box.commit_file(root, "README.md", "hello\n", "first");
    RecordingSource daemon;

    auto refused = handle_start_working("TRV-abc123", std::nullopt, std::nullopt, root,
                                        OutputFormat::Human, daemon.source("t"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "Parse error: Could not detect a base branch (tried `refs/remotes/origin/HEAD` and "
              "main/master/trunk/develop). Pass --base explicitly.");

    auto started = handle_start_working("TRV-abc123", std::string("feature"), std::nullopt, root,
                                        OutputFormat::Json, daemon.source("t"));
    ASSERT_TRUE(started.ok()) << started.error().message();
    // The whole answer is compared as one text, so the order of the keys and the lack of spaces
    // count too. A missing remote is no failure: the status stays "ok", the reason is named and
    // zero commits are pulled.
    EXPECT_EQ(*started,
              "{\"artifact_id\":\"TRV-abc123\",\"base_branch\":\"feature\",\"branch\":\"artifact/"
              "TRV-abc123\",\"offline_reason\":\"noRemoteConfigured\",\"pulled_commits\":0,"
              "\"status\":\"ok\",\"switched_to_existing\":false,\"worktree_path\":\"" +
                  (root / ".worktrees" / "TRV-abc123").string() + "\"}");
    EXPECT_TRUE(daemon.hosts.empty()) << "no origin, no question";
}

// One recorder serves all three calls, so its count runs on: 0 questions after the first, 1 after
// the second, still 1 after the third.
TEST(StopWorking, TheDaemonIsAskedOnlyForAGithubOriginAndOnlyToDeleteTheBranch) {
    Sandbox box;
    const auto root = box.make_repository("code");
    box.git(root, "remote add origin https://github.com/demo/app.git");
    RecordingSource daemon;

    // The origin is on GitHub already, so it is the two keep flags alone that spare the daemon
    // here.
    auto kept = handle_stop_working(std::string("TRV-abc123"), true, true, root, root,
                                    OutputFormat::Human, daemon.source("t"));
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, "stop-working TRV-abc123 \u2014 no-op (both --keep flags set)");
    EXPECT_TRUE(daemon.hosts.empty());

    // Nothing to remove and no branch: both count as done. Without a remote-tracking base,
    // "main" is found locally.
    auto stopped = handle_stop_working(std::string("TRV-abc123"), false, false, root, root,
                                       OutputFormat::Human, daemon.source("t"));
    ASSERT_TRUE(stopped.ok()) << stopped.error().message();
    EXPECT_EQ(*stopped, "Stopped working on TRV-abc123 (removed worktree, deleted branch)");
    // The bare host is recorded, without scheme or path, and just once although both the worktree
    // and the branch were to go.
    EXPECT_EQ(daemon.hosts, std::vector<std::string>{"github.com"});

    box.git(root, "remote set-url origin https://gitlab.com/demo/app.git");
    // The branch is again to be deleted, as in the call that asked for github.com, so the changed
    // origin host is what makes the difference. With the worktree kept, `removed_worktree` is
    // false, while `deleted_branch` is true for a branch that does not exist.
    auto other = handle_stop_working(std::string("TRV-abc123"), false, true, root, root,
                                     OutputFormat::Json, daemon.source("t"));
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(*other,
              "{\"artifact_id\":\"TRV-abc123\",\"deleted_branch\":true,\"removed_worktree\":false,"
              "\"status\":\"ok\"}");
    EXPECT_EQ(daemon.hosts.size(), 1u) << "another host is never asked for";
}

TEST(StopWorking, AGitLockFileTheBranchsDeletionTakesIsNamedBeforeAnythingGoes) {
    Sandbox box;
    const auto root = box.make_repository("code");
    const auto worktree = root / ".worktrees" / "TRV-abc123";
    // A loose branch is a file below refs/heads, and git's lock for it is the same path with
    // ".lock" added, so the lock of artifact/TRV-abc123 lies in this directory.
    const auto refs = root / ".git/refs/heads/artifact";
    RecordingSource daemon;
    auto started = handle_start_working("TRV-abc123", std::string("main"), std::nullopt, root,
                                        OutputFormat::Human, daemon.source(std::nullopt));
    ASSERT_TRUE(started.ok()) << started.error().message();
    // The refused calls and the last, successful one are the same call, so nothing but the lock
    // file can explain the different outcome.
    const auto stop = [&] {
        return handle_stop_working(std::string("TRV-abc123"), false, false, root, root,
                                   OutputFormat::Human, daemon.source(std::nullopt));
    };
    // The branch's own lock while it is loose; packed-refs' once it is packed.
    for (const auto& lock : {refs / "TRV-abc123.lock", root / ".git/packed-refs.lock"}) {
        SCOPED_TRACE(lock.string());
        // Packing moves the branch out of its loose file. It has to come before the lock file is
        // written, because git takes packed-refs.lock itself and would fail on it.
        if (lock.filename() == "packed-refs.lock") box.git(root, "pack-refs --all");
        // An empty file is enough: it is the presence of a lock file that counts, not what it
        // holds.
        Sandbox::write_file(lock, "");
        auto refused = stop();
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(),
                  "Parse error: " + lock.string() + " exists: a git command is running in " +
                      root.string() + ", or one was cut off. If none is running, remove " +
                      lock.string() + " and run the command again.");
        // Both halves are checked, since a refusal after the worktree was removed would leave the
        // work half undone. The "+" in git's listing marks a branch checked out in another
        // worktree, so that link is intact as well.
        EXPECT_TRUE(std::filesystem::exists(worktree / "README.md"));
        EXPECT_EQ(box.git_output(root, "branch --list artifact/TRV-abc123"),
                  "+ artifact/TRV-abc123");
        // The next round, and the final stop after the loop, need this lock gone.
        std::filesystem::remove(lock);
    }
    // The branch is still packed from the second round, so this deletion has to take it out of
    // packed-refs.
    auto stopped = stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().message();
    EXPECT_EQ(*stopped, "Stopped working on TRV-abc123 (removed worktree, deleted branch)");
    EXPECT_EQ(box.git_output(root, "branch --list artifact/TRV-abc123"), "");
}

// With an id, two keep flags give a successful no-op. The refusal here shows that the id is
// settled before the flags are looked at.
TEST(StopWorking, WithoutAnIdToInferNothingIsTouched) {
    Sandbox box;
    const auto root = box.make_repository("code");
    RecordingSource daemon;
    auto refused = handle_stop_working(std::nullopt, true, true, root, root, OutputFormat::Human,
                                       daemon.source(std::nullopt));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("Parse error: No artifact ID provided"))
        << refused.error().message();
}

}  // namespace
}  // namespace tarvic::commands::git

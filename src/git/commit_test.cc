// Staging, the plain commit with its fallback identity, and the artifact commit with its trailer
// and branch check, on real repositories.
#include "git/commit.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/staging.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

// A repository on "artifact/TRV-abc123" with an identity in its own configuration.
std::filesystem::path artifact_repository(Sandbox& sandbox) {
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "config user.name 'Ada Lovelace'");
    sandbox.git(dir, "config user.email ada@example.com");
    // The artifact commit accepts only the branch made of "artifact/" and the id, so this name has
    // to match the id the tests pass in.
    sandbox.git(dir, "checkout -q -b artifact/TRV-abc123");
    return dir;
}

TEST(ArtifactCommit, CommitsEverythingWithTheTrailer) {
    Sandbox sandbox;
    const auto dir = artifact_repository(sandbox);
    sandbox.commit_file(dir, "gone.txt", "bye\n", "add a file to delete");
    Sandbox::write_file(dir / "README.md", "changed\n");
    Sandbox::write_file(dir / "new.txt", "new\n");
    std::filesystem::remove(dir / "gone.txt");
    // Takes effect from the working directory before it is committed itself, so debug.log is left
    // out of the same commit that adds this file.
    Sandbox::write_file(dir / ".gitignore", "*.log\n");
    Sandbox::write_file(dir / "debug.log", "ignored\n");

    // The two newlines that end the message are dropped before the trailer is joined on, so
    // exactly one blank line stands between them.
    auto item = commit::commit_codebase_changes(dir, "Fix parser\n\n", std::string("TRV-abc123"));
    ASSERT_TRUE(item.ok()) << item.error();
    EXPECT_EQ(item->hash, sandbox.rev(dir, "HEAD"));
    EXPECT_EQ(item->short_hash, item->hash.substr(0, 7));
    EXPECT_EQ(item->message, "Fix parser\n\nArtifact-Id: TRV-abc123");
    EXPECT_EQ(sandbox.git_output(dir, "log -1 --format=%B"),
              "Fix parser\n\nArtifact-Id: TRV-abc123");
    EXPECT_EQ(item->author, "Ada Lovelace");
    EXPECT_EQ(item->author_email, "ada@example.com");
    EXPECT_EQ(std::to_string(item->timestamp), sandbox.git_output(dir, "log -1 --format=%ct"));
    EXPECT_TRUE(item->is_branch_commit);
    // The commit changes four files, yet the counts are zero and the list is empty: the returned
    // item carries no statistics, and zeros here do not mean an empty commit.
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

TEST(ArtifactCommit, RefusesAnotherBranchAndCommitsAnyBranchWithoutAnId) {
    Sandbox sandbox;
    const auto dir = artifact_repository(sandbox);
    sandbox.git(dir, "checkout -q main");
    auto refused = commit::commit_codebase_changes(dir, "x", std::string("TRV-abc123"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Not on artifact branch. Current: main, expected: artifact/TRV-abc123");

    // Without an id the branch is not checked and no trailer is added. This test has changed no
    // file, and the commit is made all the same.
    auto plain = commit::commit_codebase_changes(dir, "Plain message", std::nullopt);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->message, "Plain message");
    EXPECT_TRUE(plain->artifact_ids.empty());
    // The repository's first commit and the plain one: the refused call left none behind.
    EXPECT_EQ(sandbox.git_output(dir, "rev-list --count HEAD"), "2");

    // HEAD stays on the same commit but names no branch, which has an error of its own.
    sandbox.git(dir, "checkout -q --detach");
    EXPECT_EQ(commit::commit_codebase_changes(dir, "x", std::string("TRV-abc123")).error(),
              "Repository is in detached HEAD state");
    // HEAD is still detached, so an error about the id shows that the id is checked before the
    // branch.
    EXPECT_TRUE(commit::commit_codebase_changes(dir, "x", std::string("../x"))
                    .error()
                    .starts_with("Invalid artifact ID "));
}

TEST(ArtifactCommit, NeedsAnIdentityAndAHead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // With no identity configured this commit fails, where staging::get_signature would give its
    // fallback.
    auto no_identity = commit::commit_codebase_changes(dir, "x", std::nullopt);
    ASSERT_FALSE(no_identity.ok());
    EXPECT_TRUE(no_identity.error().starts_with("Failed to get signature: "))
        << no_identity.error();

    const auto empty = sandbox.make_empty_repository("empty");
    // The identity is set so that the missing first commit is what fails here.
    sandbox.git(empty, "config user.name A");
    sandbox.git(empty, "config user.email a@example.com");
    Sandbox::write_file(empty / "a.txt", "a\n");
    // Unlike staging::create_commit, which can make a root commit, this one needs a HEAD that
    // already points at a commit.
    EXPECT_EQ(commit::commit_codebase_changes(empty, "x", std::nullopt).error(),
              "Failed to get HEAD: reference 'refs/heads/main' not found; class=Reference (4); "
              "code=UnbornBranch (-9)");
    EXPECT_TRUE(commit::commit_codebase_changes(sandbox / "nothing", "x", std::nullopt)
                    .error()
                    .starts_with("Failed to open repository: "));
}

TEST(PlainCommit, FallbackIdentityAndARootCommit) {
    Sandbox sandbox;
    const auto dir = sandbox.make_empty_repository("fresh");
    Sandbox::write_file(dir / "a.txt", "a\n");
    auto repository = repo::open(dir);
    ASSERT_TRUE(staging::stage_all(*repository).ok());
    // Git runs as its own process, so it sees a.txt only if stage_all wrote the index to disk.
    EXPECT_EQ(sandbox.git_output(dir, "diff --cached --name-only"), "a.txt");
    auto id = staging::create_commit(*repository, "Sync changes");
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(id->hex(), sandbox.rev(dir, "HEAD"));
    // Nothing follows the last bar because a root commit has no parent; the bar right after the
    // message shows that it was stored without a final newline.
    EXPECT_EQ(sandbox.git_output(dir, "log -1 '--format=%an|%ae|%B|%P'"),
              "Tarvic User|tarvic@localhost|Sync changes|");

    // A second commit has the first as its parent and the configured identity.
    sandbox.git(dir, "config user.name Bea");
    Sandbox::write_file(dir / "b.txt", "b\n");
    ASSERT_TRUE(staging::create_commit(*repo::open(dir), "More").ok());
    // Only the name was configured: name and email fall back separately, so the email is still the
    // fallback's.
    EXPECT_EQ(sandbox.git_output(dir, "log -1 '--format=%an|%ae|%P'"),
              "Bea|tarvic@localhost|" + id->hex());
}

TEST(Signature, ConfiguredOrFallback) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // The repository is closed at the end of this statement, while the signature is read
    // afterwards: it must not depend on the open repository.
    auto fallback = staging::get_signature(*repo::open(dir));
    ASSERT_TRUE(fallback.ok());
    EXPECT_STREQ((*fallback)->name, "Tarvic User");
    EXPECT_STREQ((*fallback)->email, "tarvic@localhost");
    sandbox.git(dir, "config user.email me@example.com");
    auto configured = staging::get_signature(*repo::open(dir));
    EXPECT_STREQ((*configured)->name, "Tarvic User");
    EXPECT_STREQ((*configured)->email, "me@example.com");
}

}  // namespace
}  // namespace tarvic::git

// Origin asked how its copy of an artifact branch stands now, and the commits only the local
// branch has, against a real bare origin: a branch deleted there, one merged by a squash, an
// origin that cannot be reached, and commits dated before their parents.
#include "git/workflow/unpublished.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "git/fetch/origin_fixture.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

using testing::ClosedPort;
using testing::OriginTest;
using testing::Sandbox;

class UnpublishedTest : public OriginTest {
  protected:
    OriginAnswer ask() {
        return unpublished::ask_origin(*repo::open(app), BRANCH, "main", std::nullopt);
    }
    std::size_t count(const OriginAnswer& answer) {
        auto counted =
            unpublished::count_unpublished_commits(*repo::open(app), BRANCH, "main", answer);
        EXPECT_TRUE(counted.ok()) << counted.error();
        return counted.value_or(999);
    }
    std::string tracking() {
        return sandbox.git_output(app, std::string("rev-parse -q --verify origin/") + BRANCH);
    }
    // The other clone merges the artifact branch into main as one new commit and pushes main.
    void squash_merge_on_origin() {
        sandbox.git(other, "fetch -q origin");
        sandbox.git(other, "checkout -q main");
        sandbox.git(other, std::string("merge -q --squash origin/") + BRANCH);
        sandbox.git(other, "commit -q -m squashed");
        sandbox.git(other, "push -q origin main");
    }
};

TEST_F(UnpublishedTest, OriginsCopyAsItIsNow) {
    publish_branch();
    sandbox.commit_file(app, "mine.txt", "m\n", "mine");
    sandbox.git(app, "push -q origin HEAD:refs/heads/elsewhere");
    // Someone else moved origin's copy on: the answer is origin's tip, fetched.
    push_from_other("theirs.txt", "t\n", "theirs");
    const OriginAnswer has = ask();
    EXPECT_EQ(has.kind, OriginAnswer::Kind::Has);
    ASSERT_TRUE(has.tip);
    EXPECT_EQ(has.tip->hex(), rev(other, "HEAD"));
    EXPECT_EQ(tracking(), rev(other, "HEAD"));
    EXPECT_EQ(count(has), 1u);

    // Deleted there, as another branch is: only this branch's stale copy goes.
    sandbox.git(other, std::string("push -q origin --delete elsewhere ") + BRANCH);
    const OriginAnswer gone = ask();
    EXPECT_EQ(gone.kind, OriginAnswer::Kind::HasNot);
    EXPECT_EQ(tracking(), "");
    EXPECT_NE(sandbox.git_output(app, "rev-parse -q --verify origin/elsewhere"), "");
    EXPECT_EQ(count(gone), 2u);

    sandbox.git(app, "remote remove origin");
    EXPECT_EQ(ask().kind, OriginAnswer::Kind::NotAsked);
}

TEST_F(UnpublishedTest, AnUnreachableOriginLeavesOnlyTheBase) {
    publish_branch();
    const ClosedPort closed;
    sandbox.git(app, "remote set-url origin http://127.0.0.1:" + std::to_string(closed.port()) +
                         "/origin.git");
    const OriginAnswer answer = ask();
    EXPECT_EQ(answer.kind, OriginAnswer::Kind::Unreachable);
    EXPECT_TRUE(answer.reason.starts_with("failed to connect to 127.0.0.1")) << answer.reason;
    // The remote-tracking branch is what the last fetch saw; it proves nothing now.
    EXPECT_EQ(tracking(), rev(app, "HEAD"));
    EXPECT_EQ(count(answer), 1u);
    EXPECT_EQ(count(OriginAnswer{}), 0u);
}

TEST_F(UnpublishedTest, WorkASquashMergeBroughtIntoTheBaseCounts) {
    publish_branch();
    sandbox.commit_file(app, "shared.txt", "one\ntwo\nthree\nfour\n", "feature two");
    sandbox.git(app, std::string("push -q origin ") + BRANCH);
    squash_merge_on_origin();
    // The base moved on after the merge.
    sandbox.commit_file(other, "later.txt", "later\n", "later on main");
    sandbox.git(other, "push -q origin main");
    sandbox.git(other, std::string("push -q origin --delete ") + BRANCH);
    const OriginAnswer gone = ask();
    ASSERT_EQ(gone.kind, OriginAnswer::Kind::HasNot);
    EXPECT_EQ(count(gone), 0u);

    // One more commit the merge did not take is work of its own.
    sandbox.commit_file(app, "mine.txt", "m\n", "after the merge");
    EXPECT_EQ(count(gone), 3u);
}

// Commits dated before the one they build on (a clock behind, an import): on origin only, they
// leave nothing unpublished however many there are (origin asked, its remote-tracking branch
// taken, a detached HEAD's commits held); on the branch only, each counts.
TEST_F(UnpublishedTest, CommitsDatedBeforeTheirParentsCountOnTheHistory) {
    publish_branch();
    const std::string published = rev(app, "HEAD");
    sandbox.git(app, std::string("worktree add -q --detach ") + (sandbox / "wt").string());
    const auto wt = sandbox / "wt";
    for (const int made : {3, 40}) {
        SCOPED_TRACE(made);
        sandbox.git(app, "reset -q --hard " + published);
        ::setenv("GIT_COMMITTER_DATE", "2001-01-01T00:00:00", 1);
        // Each round's own contents: made within the second of the round before, its first
        // commits would otherwise be the very commits it pushed.
        for (int i = 0; i < made; ++i) {
            sandbox.commit_file(app, "back.txt",
                                std::to_string(made) + "." + std::to_string(i) + "\n", "back");
        }
        ::unsetenv("GIT_COMMITTER_DATE");
        EXPECT_EQ(count(ask()), static_cast<std::size_t>(made));

        sandbox.git(app, std::string("push -q -f origin ") + BRANCH);
        sandbox.git(app, "reset -q --hard " + published);
        EXPECT_EQ(count(ask()), 0u);
        EXPECT_EQ(count(OriginAnswer{}), 0u);
        // The branch moved off it: origin's copy is all that holds the detached HEAD.
        sandbox.git(app, "reset -q --hard main");
        sandbox.git(wt, "checkout -q --detach " + published);
        auto detached = unpublished::detached_commits(*repo::open(wt));
        ASSERT_TRUE(detached.ok()) << detached.error();
        EXPECT_EQ(*detached, std::nullopt);
    }
}

// Commits a worktree made on a detached HEAD count until a local branch or a remote-tracking
// branch has them; HEAD on a branch, or detached where a branch already is, holds none of its own.
TEST_F(UnpublishedTest, CommitsOnlyADetachedHeadHolds) {
    publish_branch();
    sandbox.git(app, std::string("worktree add -q --detach ") + (sandbox / "wt").string());
    const auto wt = sandbox / "wt";
    const auto detached = [&] {
        auto found = unpublished::detached_commits(*repo::open(wt));
        EXPECT_TRUE(found.ok()) << found.error();
        return found.value_or(std::nullopt);
    };
    EXPECT_EQ(detached(), std::nullopt);

    sandbox.commit_file(wt, "d1.txt", "1\n", "detached one");
    sandbox.commit_file(wt, "d2.txt", "2\n", "detached two");
    const std::string tip = rev(wt, "HEAD");
    auto two = detached();
    ASSERT_TRUE(two);
    EXPECT_EQ(two->count, 2u);
    EXPECT_EQ(two->head.hex(), tip);

    sandbox.git(app, "branch part " + tip + "~1");
    ASSERT_TRUE(detached());
    EXPECT_EQ(detached()->count, 1u);
    sandbox.git(app, "branch -q -D part");

    // Pushed from the detached HEAD: the remote-tracking branch holds them.
    sandbox.git(wt, "push -q origin HEAD:refs/heads/saved");
    EXPECT_EQ(detached(), std::nullopt);
    sandbox.git(app, "branch -q -r -d origin/saved");
    ASSERT_TRUE(detached());

    // On a branch again, the worktree's HEAD is no longer what keeps them.
    sandbox.git(wt, "checkout -q -b kept");
    EXPECT_EQ(detached(), std::nullopt);
}

}  // namespace
}  // namespace tarvic::git

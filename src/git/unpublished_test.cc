// Origin asked how its copy of an artifact branch stands now, and the commits only the local
// branch has, against a real bare origin: a branch deleted there, one merged by a squash, and an
// origin that cannot be reached.
#include "git/unpublished.h"

#include <gtest/gtest.h>

#include "git/origin_fixture.h"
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

}  // namespace
}  // namespace tarvic::git

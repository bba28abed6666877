// Divergence of a local branch from origin's copy on real repositories: ahead, behind (also by
// commits dated before their parents), a rebase onto a moved base, an amend seen through the
// reflog, independent work, and an expired reflog; a shallow clone's cut history, and one that
// cannot be read through.
#include "git/queries/divergence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "git/objects/damage_watch.h"
#include "git/queries/ancestry.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

class DivergenceTest : public ::testing::Test {
  protected:
    // The repositories are made once and copied for each test.
    static void SetUpTestSuite() {
        s_made = std::make_unique<Sandbox>();
        const auto made = s_made->make_repository_with_origin("app");
        s_made->git(made, "checkout -q -b feature");
        s_made->commit_file(made, "one.txt", "1\n", "one");
        s_made->commit_file(made, "two.txt", "2\n", "two");
        s_made->git(made, "push -q -u origin feature");
    }
    static void TearDownTestSuite() { s_made.reset(); }
    void SetUp() override {
        ASSERT_NE(s_made, nullptr);
        sandbox.copy_from(*s_made);
        dir = sandbox / "app";
    }

    BranchDivergence classify(const std::string& branch = "feature") {
        auto divergence = repo::classify_divergence(*repo::open(dir), "origin", branch);
        EXPECT_TRUE(divergence.ok()) << divergence.error().text();
        return divergence.value_or(BranchDivergence::up_to_date());
    }

    // Another clone pushes a commit of its own to origin's "feature"; we fetch it.
    void push_from_elsewhere() {
        const auto other = sandbox.clone(sandbox / "app.git", "other");
        sandbox.git(other, "checkout -q feature");
        sandbox.commit_file(other, "theirs.txt", "theirs\n", "theirs");
        sandbox.git(other, "push -q origin feature");
        sandbox.git(dir, "fetch -q origin");
    }

    inline static std::unique_ptr<Sandbox> s_made;
    Sandbox sandbox;
    std::filesystem::path dir;
};

TEST_F(DivergenceTest, UpToDateAheadAndBehind) {
    EXPECT_EQ(classify(), BranchDivergence::up_to_date());
    EXPECT_EQ(classify("no-such-branch"), BranchDivergence::up_to_date());

    sandbox.commit_file(dir, "three.txt", "3\n", "three");
    sandbox.commit_file(dir, "four.txt", "4\n", "four");
    EXPECT_EQ(classify(), BranchDivergence::ahead_by(2));

    sandbox.git(dir, "push -q origin feature");
    sandbox.git(dir, "reset -q --hard HEAD~1");
    EXPECT_EQ(classify(), BranchDivergence::behind_by(1));
}

TEST_F(DivergenceTest, NoRemoteBranchCountsTheWholeHistory) {
    sandbox.git(dir, "checkout -q -b fresh main");
    for (int i = 0; i < 39; ++i) {
        sandbox.commit_file(dir, "n.txt", std::to_string(i) + "\n", "commit " + std::to_string(i));
    }
    EXPECT_EQ(classify("fresh"), BranchDivergence::no_remote_branch(40));
    EXPECT_EQ(classify("fresh").debug_form(), "NoRemoteBranch(40)");
}

// Commits dated before the one they build on (a clock behind, an import), on either side: the
// other side is only behind or only ahead, however many there are.
TEST_F(DivergenceTest, CommitsDatedBeforeTheirParentsCountOnTheHistory) {
    struct Row {
        int count;
        bool pushed;  // pushed and then dropped here (the reflog holds origin's tip), or local
    };
    for (const Row row : {Row{3, true}, Row{40, true}, Row{3, false}, Row{40, false}}) {
        SCOPED_TRACE(std::to_string(row.count) + (row.pushed ? " pushed" : " local"));
        sandbox.git(dir, "checkout -q -B dated origin/feature");
        sandbox.git(dir, "push -q -f origin dated");
        sandbox.git(dir, "fetch -q origin");
        ::setenv("GIT_COMMITTER_DATE", "2001-01-01T00:00:00", 1);
        for (int i = 0; i < row.count; ++i) {
            sandbox.commit_file(dir, "back.txt", std::to_string(i) + "\n", "back");
        }
        ::unsetenv("GIT_COMMITTER_DATE");
        if (row.pushed) {
            sandbox.git(dir, "push -q origin dated");
            sandbox.git(dir, "reset -q --hard HEAD~" + std::to_string(row.count));
        }
        const auto count = static_cast<std::uint32_t>(row.count);
        EXPECT_EQ(classify("dated"), row.pushed ? BranchDivergence::behind_by(count)
                                                : BranchDivergence::ahead_by(count));
        EXPECT_EQ(ancestry::count_ahead_behind(*repo::open(dir), "dated"),
                  (row.pushed ? AheadBehind{0, count} : AheadBehind{count, 0}));
    }
}

TEST_F(DivergenceTest, RebaseOntoAMovedBaseIsRewritten) {
    sandbox.git(dir, "checkout -q main");
    for (const char* name : {"m1", "m2", "m3"}) sandbox.commit_file(dir, name, "m\n", name);
    sandbox.git(dir, "checkout -q feature");
    sandbox.git(dir, "rebase -q main");
    // Whatever the reflog holds: the patch ids match.
    sandbox.git(dir, "reflog expire --expire=now --all");
    const auto divergence = classify();
    EXPECT_EQ(divergence, BranchDivergence::rewritten(5, 2));
    EXPECT_EQ(divergence.debug_form(), "Rewritten { ahead: 5, behind: 2 }");
}

TEST_F(DivergenceTest, AnAmendIsRewrittenThroughTheReflog) {
    Sandbox::write_file(dir / "two.txt", "2 amended\n");
    sandbox.git(dir, "commit -q -a --amend -m two-amended");
    EXPECT_EQ(classify(), BranchDivergence::rewritten(1, 1));
}

TEST_F(DivergenceTest, AnExpiredReflogMakesTheAmendDiverged) {
    Sandbox::write_file(dir / "two.txt", "2 amended\n");
    sandbox.git(dir, "commit -q -a --amend -m two-amended");
    sandbox.git(dir, "reflog expire --expire=now --expire-unreachable=now --all");
    EXPECT_EQ(classify(), BranchDivergence::diverged(1, 1));
}

TEST_F(DivergenceTest, IndependentWorkOnBothSidesIsDiverged) {
    push_from_elsewhere();
    sandbox.commit_file(dir, "mine.txt", "mine\n", "mine");
    EXPECT_EQ(classify(), BranchDivergence::diverged(1, 1));
    EXPECT_EQ(classify().debug_form(), "Diverged { ahead: 1, behind: 1 }");
}

TEST_F(DivergenceTest, PatchIdsIgnoreWhereTheChangeWasApplied) {
    // The same change on two different parents has one patch id; a root commit has one too.
    const std::string original = sandbox.rev(dir, "feature");
    sandbox.git(dir, "checkout -q -b elsewhere main");
    sandbox.commit_file(dir, "other.txt", "o\n", "other");
    sandbox.git(dir, "cherry-pick " + original);
    auto repository = repo::open(dir);
    const ObjectId a = *repo::resolve_commit(*repository, original);
    const ObjectId b = *repo::resolve_commit(*repository, "HEAD");
    const ObjectId root = *repo::resolve_commit(*repository, "main~0");
    auto ids = repo::patch_ids(*repository, {a, b, root});
    ASSERT_TRUE(ids.ok());
    ASSERT_EQ(ids->size(), 3u);
    EXPECT_NE(a, b);
    EXPECT_EQ((*ids)[0], (*ids)[1]);
    EXPECT_NE((*ids)[0], (*ids)[2]);
}

TEST_F(DivergenceTest, ReflogShowsTheRemoteTipOrADescendant) {
    auto repository = repo::open(dir);
    const ObjectId tip = *repo::resolve_commit(*repository, "refs/remotes/origin/feature");
    EXPECT_TRUE(repo::remote_tip_in_local_reflog(*repository, "feature", tip));
    EXPECT_FALSE(repo::remote_tip_in_local_reflog(*repository, "no-such-branch", tip));
    push_from_elsewhere();
    auto fetched = repo::open(dir);
    const ObjectId theirs = *repo::resolve_commit(*fetched, "refs/remotes/origin/feature");
    EXPECT_FALSE(repo::remote_tip_in_local_reflog(*fetched, "feature", theirs));
}

// A clone of depth 1 whose main origin replaced with another branch it also holds, cut at both:
// the two sides share no commit the clone holds. Read as git reads the clone, each side has one
// commit of its own; where the clone no longer says its history is cut, the walk meets the parent
// it lacks, and that is its answer, never "up to date".
TEST(ShallowDivergence, ACutHistoryCountsAsGitDoesAndAMissingParentIsNoAnswer) {
    Sandbox sandbox;
    const auto app = sandbox.make_repository_with_origin("app");
    const std::string first = sandbox.rev(app, "HEAD");
    sandbox.commit_file(app, "two.txt", "2\n", "two");
    sandbox.git(app, "push -q origin main");
    sandbox.git(app, "checkout -q -b side " + first);
    sandbox.commit_file(app, "side.txt", "s\n", "side");
    sandbox.git(app, "push -q origin side");
    const auto clone = sandbox.clone(sandbox / "app.git", "clone", "--depth 1 --no-single-branch");
    sandbox.git(app, "push -q -f origin side:main");
    sandbox.git(clone, "fetch -q origin");
    EXPECT_EQ(sandbox.git_output(clone, "rev-list --left-right --count main...origin/main"),
              "1\t1");

    auto cut = repo::classify_divergence(*repo::open(clone), "origin", "main");
    ASSERT_TRUE(cut.ok()) << cut.error().text();
    EXPECT_EQ(*cut, BranchDivergence::diverged(1, 1));

    std::filesystem::remove(clone / ".git" / "shallow");
    const DamageWatch watch;
    auto missing = repo::classify_divergence(*repo::open(clone), "origin", "main");
    ASSERT_FALSE(missing.ok());
    const std::string damage = "object " + first + " is damaged (missing)";
    EXPECT_EQ(missing.error().text(), damage);
    EXPECT_EQ(watch.text(), "Cannot read the repository at " + clone.string() + ": " + damage);
}

}  // namespace
}  // namespace tarvic::git

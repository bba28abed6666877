// What one tip has that others lack, on histories whose dates run backwards: the cases a walk that
// stops by dates gets wrong, random histories against their reachability worked out in full, and
// git's order where dates run forwards.
#include "git/queries/ancestry.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <random>
#include <set>
#include <vector>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

constexpr std::size_t MAX_COMMITS = 1024;
using Reach = std::bitset<MAX_COMMITS>;

// A history made commit by commit: each commit's parents and committer date chosen by the test,
// with what each commit reaches kept alongside.
class History {
  public:
    explicit History(const std::filesystem::path& dir)
        : m_repository(std::move(repo::open(dir)).value()) {
        git_treebuilder* builder = nullptr;
        EXPECT_EQ(git_treebuilder_new(&builder, m_repository.get(), nullptr), 0);
        git_oid tree_id;
        EXPECT_EQ(git_treebuilder_write(&tree_id, builder), 0);
        git_treebuilder_free(builder);
        EXPECT_EQ(git_tree_lookup(&m_tree, m_repository.get(), &tree_id), 0);
    }
    ~History() { git_tree_free(m_tree); }

    // A commit with these earlier commits as parents, dated `time`; its index.
    std::size_t add(const std::vector<std::size_t>& parents, std::int64_t time) {
        std::vector<git_commit*> commits;
        Reach reach;
        reach.set(m_ids.size());
        for (const std::size_t parent : parents) {
            git_oid oid;
            m_ids[parent].to(oid);
            git_commit* commit = nullptr;
            EXPECT_EQ(git_commit_lookup(&commit, m_repository.get(), &oid), 0);
            commits.push_back(commit);
            reach |= m_reach[parent];
        }
        git_signature* signature = nullptr;
        EXPECT_EQ(git_signature_new(&signature, "T", "t@example.com", time, 0), 0);
        const std::string message = "c" + std::to_string(m_ids.size());
        git_oid made;
        EXPECT_EQ(git_commit_create(&made, m_repository.get(), nullptr, signature, signature,
                                    nullptr, message.c_str(), m_tree, commits.size(),
                                    const_cast<const git_commit**>(commits.data())),
                  0);
        git_signature_free(signature);
        for (git_commit* commit : commits) git_commit_free(commit);
        m_ids.push_back(ObjectId::from(made));
        m_reach.push_back(reach);
        return m_ids.size() - 1;
    }
    // A chain of `count` commits on `from`, each dated `time`; the last one's index.
    std::size_t chain(std::size_t from, int count, std::int64_t time) {
        for (int i = 0; i < count; ++i) from = add({from}, time);
        return from;
    }

    const Repository& repository() const { return m_repository; }
    const ObjectId& id(std::size_t index) const { return m_ids[index]; }
    std::vector<ObjectId> ids(const std::vector<std::size_t>& indices) const {
        std::vector<ObjectId> out;
        for (const std::size_t index : indices) out.push_back(m_ids[index]);
        return out;
    }
    std::size_t size() const { return m_ids.size(); }

    // The commits `start` reaches and none of `hidden` does, worked out in full.
    std::set<std::size_t> exact(std::size_t start, const std::vector<std::size_t>& hidden) const {
        Reach reach = m_reach[start];
        for (const std::size_t index : hidden) reach &= ~m_reach[index];
        std::set<std::size_t> out;
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            if (reach.test(i)) out.insert(i);
        }
        return out;
    }
    bool reaches(std::size_t from, std::size_t to) const { return m_reach[from].test(to); }
    std::set<std::size_t> indices(const std::vector<ObjectId>& ids) const {
        std::set<std::size_t> out;
        for (const ObjectId& id : ids) {
            out.insert(std::find(m_ids.begin(), m_ids.end(), id) - m_ids.begin());
        }
        return out;
    }

    // libgit2's count of the commits `one` has and `two` lacks.
    std::size_t libgit2_ahead(std::size_t one, std::size_t two) const {
        git_oid a;
        git_oid b;
        m_ids[one].to(a);
        m_ids[two].to(b);
        std::size_t ahead = 0;
        std::size_t behind = 0;
        EXPECT_EQ(git_graph_ahead_behind(&ahead, &behind, m_repository.get(), &a, &b), 0);
        return ahead;
    }

    // libgit2's walk from `start` hiding `hidden`, in its order: the walk that stops by dates.
    std::vector<ObjectId> walked(std::size_t start, const std::vector<std::size_t>& hidden) const {
        git_revwalk* walker = nullptr;
        EXPECT_EQ(git_revwalk_new(&walker, m_repository.get()), 0);
        git_oid oid;
        m_ids[start].to(oid);
        EXPECT_EQ(git_revwalk_push(walker, &oid), 0);
        for (const std::size_t index : hidden) {
            m_ids[index].to(oid);
            EXPECT_EQ(git_revwalk_hide(walker, &oid), 0);
        }
        std::vector<ObjectId> out;
        while (git_revwalk_next(&oid, walker) == 0) out.push_back(ObjectId::from(oid));
        git_revwalk_free(walker);
        return out;
    }

  private:
    Repository m_repository;
    git_tree* m_tree = nullptr;
    std::vector<ObjectId> m_ids;
    std::vector<Reach> m_reach;
};

class AncestryTest : public ::testing::Test {
  protected:
    Sandbox sandbox;
    History history{sandbox.make_empty_repository("app")};

    std::vector<ObjectId> only_from(std::size_t start, const std::vector<std::size_t>& hidden) {
        const std::vector<ObjectId> ids = history.ids(hidden);
        auto only = ancestry::only_from(history.repository(), history.id(start), ids);
        EXPECT_TRUE(only.ok());
        return only.ok() ? *only : std::vector<ObjectId>{};
    }
};

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t NOW = 1'800'000'000;
constexpr std::int64_t LONG_AGO = 1'000'000'000;

// Origin's branch gained commits dated before the one they build on (a clock behind, an import):
// the base is behind them, never ahead, however many there are.
TEST_F(AncestryTest, CommitsDatedBeforeTheirParentsLeaveTheBaseBehind) {
    for (const int count : {3, 40}) {
        SCOPED_TRACE(count);
        const std::size_t root = history.add({}, NOW);
        const std::size_t base = history.add({root}, NOW + DAY);
        const std::size_t tip = history.chain(base, count, LONG_AGO);
        if (count == 40) {
            ASSERT_FALSE(history.walked(base, {tip}).empty())
                << "the fixture is one a walk that stops by dates gets wrong";
        }
        EXPECT_EQ(only_from(base, {tip}), std::vector<ObjectId>{});
        auto sides = ancestry::apart(history.repository(), history.id(base), history.id(tip));
        ASSERT_TRUE(sides.ok());
        EXPECT_EQ(sides->only_one, std::vector<ObjectId>{});
        EXPECT_EQ(sides->only_two.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(history.indices(sides->only_two), history.exact(tip, {base}));
        auto counted =
            ancestry::count_only_from(history.repository(), history.id(base), history.ids({tip}));
        ASSERT_TRUE(counted.ok());
        EXPECT_EQ(*counted, 0u);
    }
}

// A hidden tip whose own history runs backwards still hides what it reaches, also what the start
// reaches by another way.
TEST_F(AncestryTest, AHiddenTipWhoseHistoryRunsBackwardsHidesAllItReaches) {
    const std::size_t root = history.add({}, NOW);
    const std::size_t shared = history.add({root}, NOW + 3 * DAY);
    const std::size_t imported = history.chain(shared, 40, LONG_AGO);
    const std::size_t hidden = history.add({imported}, NOW + 4 * DAY);
    const std::size_t mine = history.add({shared}, NOW + 5 * DAY);
    const std::size_t tip = history.add({mine}, NOW + 6 * DAY);
    ASSERT_GT(history.walked(tip, {hidden}).size(), 2u)
        << "the fixture is one a walk that stops by dates gets wrong";
    EXPECT_EQ(only_from(tip, {hidden}), history.ids({tip, mine}));
    // Several hidden tips, one of them reaching the start: nothing.
    EXPECT_EQ(only_from(mine, {root, tip}), std::vector<ObjectId>{});
}

// Random histories with merges, some of their dates running backwards: a commit only the start
// reaches is always listed, one listed is reached by the start, nothing is listed twice, nothing
// at all is listed exactly when the hidden tips reach everything, and against one hidden tip the
// count is libgit2's ahead count. Without merges the list is exact.
TEST_F(AncestryTest, RandomHistoriesAgainstTheirReachabilityInFull) {
    std::mt19937 random(80);
    int walk_wrong = 0;
    for (const bool merges : {true, false}) {
        for (int round = 0; round < 4; ++round) {
            const std::size_t first = history.size();
            history.add({}, NOW);
            for (int i = 1; history.size() - first < 60; ++i) {
                const auto pick = [&] { return first + random() % (history.size() - first); };
                std::vector<std::size_t> parents{pick()};
                if (merges && random() % 3 == 0) parents.push_back(pick());
                if (parents.size() == 2 && parents[0] == parents[1]) parents.pop_back();
                const std::size_t made = history.add(parents, NOW + i * DAY);
                // Now and then an import: a run of commits dated long before.
                if (random() % 4 == 0) history.chain(made, 6 + random() % 6, LONG_AGO + i * DAY);
            }
            for (int query = 0; query < 25; ++query) {
                const auto pick = [&] { return first + random() % (history.size() - first); };
                const std::size_t start = pick();
                std::vector<std::size_t> hidden{pick()};
                if (query % 3 == 0) hidden.push_back(pick());
                const std::vector<ObjectId> listed = only_from(start, hidden);
                const std::set<std::size_t> got = history.indices(listed);
                const std::set<std::size_t> want = history.exact(start, hidden);
                SCOPED_TRACE(::testing::Message() << "round " << round << " query " << query);
                EXPECT_EQ(got.size(), listed.size());
                EXPECT_TRUE(std::includes(got.begin(), got.end(), want.begin(), want.end()));
                EXPECT_EQ(got.empty(), want.empty());
                for (const std::size_t index : got) EXPECT_TRUE(history.reaches(start, index));
                if (!merges) {
                    EXPECT_EQ(got, want);
                }
                if (hidden.size() == 1) {
                    EXPECT_EQ(got.size(), history.libgit2_ahead(start, hidden[0]));
                }
                if (history.indices(history.walked(start, hidden)) != want) ++walk_wrong;
            }
        }
    }
    EXPECT_GT(walk_wrong, 0) << "the histories are ones a walk that stops by dates gets wrong";
}

// Where dates never run backwards, the list is the walk's, in its order.
TEST_F(AncestryTest, DatesRunningForwardsGiveTheWalksListInItsOrder) {
    std::mt19937 random(81);
    history.add({}, NOW);
    for (int i = 1; i < 60; ++i) {
        const auto pick = [&] { return random() % history.size(); };
        std::vector<std::size_t> parents{pick()};
        if (random() % 3 == 0 && parents[0] != history.size() - 1) {
            parents.push_back(history.size() - 1);
        }
        history.add(parents, NOW + i * DAY);
    }
    for (int query = 0; query < 40; ++query) {
        const std::size_t start = random() % history.size();
        const std::vector<std::size_t> hidden{random() % history.size()};
        SCOPED_TRACE(query);
        EXPECT_EQ(only_from(start, hidden), history.walked(start, hidden));
    }
}

}  // namespace
}  // namespace tarvic::git

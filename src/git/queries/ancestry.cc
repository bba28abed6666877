// Painting both sides' ancestry until it is settled, then listing what one side alone reaches.
#include "git/queries/ancestry.h"

#include <git2.h>

#include <cstdint>
#include <queue>

#include "git/objects/loose_backend.h"
#include "git/objects/parent_walk.h"
#include "git/repo.h"

namespace tarvic::git::ancestry {
namespace {

constexpr std::uint8_t ONE = 1;
constexpr std::uint8_t TWO = 2;
constexpr std::uint8_t BOTH = ONE | TWO;
// Both sides reach it, and so everything below it: its parents need no side of their own.
constexpr std::uint8_t STALE = 4;

// Every commit that only one side has reached so far is followed further, dates notwithstanding;
// the painting ends when each commit still waiting, and each root commit met, is known to be
// reached by both.
class Painter : public ParentWalk<Painter> {
  public:
    explicit Painter(const Repository& repository) : m_repository(repository) {}

    // The node of a commit, read.
    Result<std::uint32_t, GitError> node(const ObjectId& id) {
        const std::uint32_t index = ParentWalk::node(id);
        TRY(load(index));
        return index;
    }

    // Marks what `one` reaches and what any of `twos` reaches. With `one_side`, only what `one`
    // alone reaches is wanted: once a `twos` reaches `one` there is none.
    Result<void, GitError> paint(std::uint32_t one, std::span<const std::uint32_t> twos,
                                 bool one_side) {
        mark(one, ONE);
        enqueue(one);
        for (const std::uint32_t two : twos) {
            if ((m_nodes[two].sides & TWO) != 0) continue;
            mark(two, TWO);
            if (two != one) enqueue(two);
        }
        m_one = one;
        m_one_side = one_side;
        m_reading_parents = true;
        return run();
    }

    // What `side` alone reaches from `from`, newest first: a commit both sides reach ends the way
    // down through it.
    std::vector<ObjectId> only(std::uint32_t from, std::uint8_t side) const {
        std::vector<ObjectId> out;
        std::vector<bool> seen(m_nodes.size(), false);
        std::priority_queue<Entry> queue;
        std::uint64_t order = 0;
        seen[from] = true;
        queue.push(Entry{m_nodes[from].time, order++, from});
        while (!queue.empty()) {
            const std::uint32_t index = queue.top().node;
            queue.pop();
            if ((m_nodes[index].sides & BOTH) != side) continue;
            out.push_back(m_nodes[index].id);
            for (const std::uint32_t parent : parents(index)) {
                if (seen[parent]) continue;
                seen[parent] = true;
                queue.push(Entry{m_nodes[parent].time, order++, parent});
            }
        }
        return out;
    }

  private:
    friend class ParentWalk<Painter>;

    Result<std::optional<std::int64_t>, GitError> read(const ObjectId& id) {
        git_oid oid;
        id.to(oid);
        git_commit* raw = nullptr;
        const int code = git_commit_lookup(&raw, m_repository.get(), &oid);
        // A tip the caller names may be no object at all; a parent the repository lacks is its
        // damage.
        if (code < 0) {
            return err(m_reading_parents ? walk_error(m_repository.get(), code) : last_error(code));
        }
        const CommitPtr commit(raw);
        const unsigned count = git_commit_parentcount(commit.get());
        for (unsigned i = 0; i < count; ++i) {
            parent(ObjectId::from(*git_commit_parent_id(commit.get(), i)));
        }
        return std::optional<std::int64_t>(git_commit_time(commit.get()));
    }

    bool going() const {
        if (m_one_side && (m_nodes[m_one].sides & TWO) != 0) return false;
        return m_unsettled_queued > 0 || m_unsettled_roots > 0;
    }

    // Hands the sides that reached a commit on to its parents: both sides make them stale.
    std::uint8_t hand_on(const Node& node) {
        if (!stale(node)) --m_unsettled_queued;
        std::uint8_t sides = node.sides;
        if (sides == BOTH) sides |= STALE;
        if (node.parent_count == 0 && node.handed == 0 && !stale(node)) ++m_unsettled_roots;
        return sides;
    }

    static bool news(const Node& parent, std::uint8_t sides) {
        return (parent.sides & sides) != sides;
    }

    void give(std::uint32_t parent, std::uint8_t sides) {
        mark(parent, sides);
        enqueue(parent);
    }

    static bool stale(const Node& node) { return (node.sides & STALE) != 0; }

    // A root commit met: one whose sides were handed on.
    static bool root_seen(const Node& node) { return node.parent_count == 0 && node.handed != 0; }

    void mark(std::uint32_t index, std::uint8_t sides) {
        Node& node = m_nodes[index];
        const bool was_stale = stale(node);
        node.sides |= sides;
        if (was_stale || !stale(node)) return;
        m_unsettled_queued -= node.queued;
        if (root_seen(node)) --m_unsettled_roots;
    }

    void enqueue(std::uint32_t index) {
        if (!stale(m_nodes[index])) ++m_unsettled_queued;
        wait(index, false);
    }

    const Repository& m_repository;
    std::uint32_t m_one = 0;
    bool m_one_side = false;
    // Whether the tips are read and the walk goes down from them.
    bool m_reading_parents = false;
    // Entries waiting, and root commits met, that are not yet known to be reached by both sides.
    std::size_t m_unsettled_queued = 0;
    std::size_t m_unsettled_roots = 0;
};

Result<std::vector<std::uint32_t>, GitError> nodes_of(Painter& painter,
                                                      std::span<const ObjectId> ids) {
    std::vector<std::uint32_t> nodes;
    nodes.reserve(ids.size());
    for (const ObjectId& id : ids) nodes.push_back(TRY(painter.node(id)));
    return nodes;
}

}  // namespace

Result<std::vector<ObjectId>, GitError> only_from(const Repository& repository,
                                                  const ObjectId& start,
                                                  std::span<const ObjectId> hidden) {
    Painter painter(repository);
    const std::uint32_t one = TRY(painter.node(start));
    const std::vector<std::uint32_t> twos = TRY(nodes_of(painter, hidden));
    TRY(painter.paint(one, twos, true));
    return painter.only(one, ONE);
}

Result<std::size_t, GitError> count_only_from(const Repository& repository, const ObjectId& start,
                                              std::span<const ObjectId> hidden) {
    return TRY(only_from(repository, start, hidden)).size();
}

Result<Apart, GitError> apart(const Repository& repository, const ObjectId& one,
                              const ObjectId& two) {
    Painter painter(repository);
    const std::uint32_t first = TRY(painter.node(one));
    const std::uint32_t second = TRY(painter.node(two));
    TRY(painter.paint(first, std::span<const std::uint32_t>(&second, 1), false));
    return Apart{painter.only(first, ONE), painter.only(second, TWO)};
}

AheadBehind count_ahead_behind(const Repository& repository,
                               const std::optional<std::string>& branch) {
    if (!branch) return {};
    auto local = repo::resolve_commit(repository, "refs/heads/" + *branch);
    auto remote = repo::resolve_commit(repository, "refs/remotes/origin/" + *branch);
    if (!local.ok() || !remote.ok()) return {};
    auto sides = apart(repository, *local, *remote);
    if (!sides.ok()) return {};
    return AheadBehind{static_cast<std::uint32_t>(sides->only_one.size()),
                       static_cast<std::uint32_t>(sides->only_two.size())};
}

Result<std::vector<ObjectId>, GitError> list_commits_between(const Repository& repository,
                                                             const ObjectId& start,
                                                             const ObjectId& hidden) {
    return only_from(repository, start, std::span<const ObjectId>(&hidden, 1));
}

Result<std::size_t, GitError> count_commits_between(const Repository& repository,
                                                    const ObjectId& start, const ObjectId& hidden) {
    return count_only_from(repository, start, std::span<const ObjectId>(&hidden, 1));
}

}  // namespace tarvic::git::ancestry

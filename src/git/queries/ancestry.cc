// Painting both sides' ancestry until it is settled, then listing what one side alone reaches.
#include "git/queries/ancestry.h"

#include <git2.h>

#include <cstdint>
#include <queue>
#include <unordered_map>

#include "git/repo.h"

namespace tarvic::git::ancestry {
namespace {

constexpr std::uint8_t ONE = 1;
constexpr std::uint8_t TWO = 2;
constexpr std::uint8_t BOTH = ONE | TWO;
// Both sides reach it, and so everything below it: its parents need no side of their own.
constexpr std::uint8_t STALE = 4;

struct Node {
    ObjectId id;
    std::int64_t time = 0;
    std::vector<std::uint32_t> parents;
    // How many times it waits in the queue.
    std::uint32_t queued = 0;
    std::uint8_t flags = 0;
    bool loaded = false;
    bool root_seen = false;
};

// Newest first; among equal dates, first come first, as git's walk orders them.
struct Entry {
    std::int64_t time;
    std::uint64_t order;
    std::uint32_t node;
    bool operator<(const Entry& other) const {
        return time != other.time ? time < other.time : order > other.order;
    }
};

class Painter {
  public:
    explicit Painter(const Repository& repository) : m_repository(repository) {}

    // The node of a commit, read.
    Result<std::uint32_t, GitError> node(const ObjectId& id) {
        const std::uint32_t index = index_of(id);
        TRY(load(index));
        return index;
    }

    // Marks what `one` reaches and what any of `twos` reaches. Every commit that only one side
    // has reached so far is followed further, dates notwithstanding; the painting ends when each
    // commit still waiting, and each root commit met, is known to be reached by both. With
    // `one_side`, only what `one` alone reaches is wanted: once a `twos` reaches `one` there is
    // none.
    Result<void, GitError> paint(std::uint32_t one, std::span<const std::uint32_t> twos,
                                 bool one_side) {
        mark(one, ONE);
        enqueue(one);
        for (const std::uint32_t two : twos) {
            if ((m_nodes[two].flags & TWO) != 0) continue;
            mark(two, TWO);
            if (two != one) enqueue(two);
        }
        while ((m_unsettled_queued > 0 || m_unsettled_roots > 0) && !m_queue.empty()) {
            if (one_side && (m_nodes[one].flags & TWO) != 0) break;
            TRY(step(pop()));
        }
        return Ok{};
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
            const Node& node = m_nodes[queue.top().node];
            queue.pop();
            if ((node.flags & BOTH) != side) continue;
            out.push_back(node.id);
            for (const std::uint32_t parent : node.parents) {
                if (seen[parent]) continue;
                seen[parent] = true;
                queue.push(Entry{m_nodes[parent].time, order++, parent});
            }
        }
        return out;
    }

  private:
    std::uint32_t index_of(const ObjectId& id) {
        const auto [found, added] =
            m_index.try_emplace(id, static_cast<std::uint32_t>(m_nodes.size()));
        if (added) {
            m_nodes.emplace_back();
            m_nodes.back().id = id;
        }
        return found->second;
    }

    Result<void, GitError> load(std::uint32_t index) {
        if (m_nodes[index].loaded) return Ok{};
        git_oid oid;
        m_nodes[index].id.to(oid);
        git_commit* raw = nullptr;
        const int code = git_commit_lookup(&raw, m_repository.get(), &oid);
        if (code < 0) return err(last_error(code));
        const CommitPtr commit(raw);
        const unsigned count = git_commit_parentcount(commit.get());
        std::vector<std::uint32_t> parents;
        parents.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            parents.push_back(index_of(ObjectId::from(*git_commit_parent_id(commit.get(), i))));
        }
        Node& node = m_nodes[index];
        node.time = git_commit_time(commit.get());
        node.parents = std::move(parents);
        node.loaded = true;
        return Ok{};
    }

    // Hands the sides that reached a commit on to its parents: both sides make them stale.
    Result<void, GitError> step(std::uint32_t index) {
        std::uint8_t flags = m_nodes[index].flags;
        if (flags == BOTH) flags |= STALE;
        if (m_nodes[index].parents.empty() && !m_nodes[index].root_seen) {
            m_nodes[index].root_seen = true;
            if (!stale(index)) ++m_unsettled_roots;
        }
        for (std::size_t i = 0; i < m_nodes[index].parents.size(); ++i) {
            const std::uint32_t parent = m_nodes[index].parents[i];
            if ((m_nodes[parent].flags & flags) == flags) continue;
            TRY(load(parent));
            mark(parent, flags);
            enqueue(parent);
        }
        return Ok{};
    }

    bool stale(std::uint32_t index) const { return (m_nodes[index].flags & STALE) != 0; }

    void mark(std::uint32_t index, std::uint8_t flags) {
        const bool was_stale = stale(index);
        m_nodes[index].flags |= flags;
        if (was_stale || !stale(index)) return;
        m_unsettled_queued -= m_nodes[index].queued;
        if (m_nodes[index].root_seen) --m_unsettled_roots;
    }

    void enqueue(std::uint32_t index) {
        ++m_nodes[index].queued;
        if (!stale(index)) ++m_unsettled_queued;
        m_queue.push(Entry{m_nodes[index].time, m_order++, index});
    }

    std::uint32_t pop() {
        const std::uint32_t index = m_queue.top().node;
        m_queue.pop();
        --m_nodes[index].queued;
        if (!stale(index)) --m_unsettled_queued;
        return index;
    }

    const Repository& m_repository;
    std::vector<Node> m_nodes;
    std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash> m_index;
    std::priority_queue<Entry> m_queue;
    std::uint64_t m_order = 0;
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

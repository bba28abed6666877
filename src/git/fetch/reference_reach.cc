// Two marks spread down the parents: TIPS from the new tips, through commits no reference is
// known to reach, and REFERENCES from the references, through everything. Commits wait in one
// queue, newest first (a reference's first on the same second); a commit that gains REFERENCES
// after it spread TIPS waits again and spreads REFERENCES over what TIPS had reached, so a late
// path from a reference corrects what was taken for new. What only the tips reach is what the
// walk has not seen a reference reach when it stops.
#include "git/fetch/reference_reach.h"

#include <git2.h>

#include <limits>
#include <queue>
#include <unordered_map>

namespace tarvic::git {

namespace {

constexpr std::uint8_t TIPS = 1;
constexpr std::uint8_t REFERENCES = 2;
// Annotated tags naming tags: more than this is taken for a loop.
constexpr int MAX_TAG_DEPTH = 64;

struct Node {
    std::int64_t time = 0;
    std::vector<ObjectId> parents;
    // Whether it could be read as a commit: what could not is nobody's to vouch for.
    bool read = true;
    // The marks it has, and those it has spread to its parents.
    std::uint8_t marks = 0;
    std::uint8_t spread = 0;
};

struct Waiting {
    std::int64_t time;
    bool references;
    std::uint64_t order;
    ObjectId id;

    // The queue's top is the newest; on the same second a reference's first, then the first in.
    bool operator<(const Waiting& other) const {
        if (time != other.time) return time < other.time;
        if (references != other.references) return !references;
        return order > other.order;
    }
};

}  // namespace

struct ReferenceReach::State {
    std::unordered_map<ObjectId, Node, ObjectIdHash> nodes;
};

namespace {

class Walk {
  public:
    Walk(ReferenceReach::State& state, const ReadCommit& read)
        : m_nodes(state.nodes), m_read(read) {}

    void mark_tip(const ObjectId& tip, std::uint8_t mark) {
        std::optional<ObjectId> commit = tip;
        for (int depth = 0; commit && depth < MAX_TAG_DEPTH; ++depth) {
            std::optional<ObjectId> target;
            auto read = m_read(*commit, target);
            if (read) return add(*commit, std::move(read), mark);
            commit = target;
        }
    }

    void run() {
        // Done once no commit only the tips reach waits, nor one a reference reached after it had
        // spread the tips' mark (what that mark reached below it is the references' too); what
        // still waits is the references' side, older than all the tips' side took.
        while (!m_queue.empty() && (m_open != 0 || m_retaking != 0)) {
            const Waiting next = m_queue.top();
            m_queue.pop();
            spread(next.id);
        }
    }

  private:
    static bool open(const Node& node) { return node.marks == TIPS && (node.spread & TIPS) == 0; }

    void add(const ObjectId& id, std::optional<WalkedCommit> read, std::uint8_t mark) {
        auto [found, made] = m_nodes.try_emplace(id);
        if (made && read) {
            found->second.time = read->time;
            found->second.parents = std::move(read->parents);
        } else if (made) {
            // Waits first, and ends its path.
            found->second.time = std::numeric_limits<std::int64_t>::max();
            found->second.read = false;
        }
        give(found->first, found->second, mark);
    }

    // Gives `node` the mark, and makes it wait where that is news to it.
    void give(const ObjectId& id, Node& node, std::uint8_t mark) {
        if ((node.marks & REFERENCES) != 0 || (node.marks & mark) != 0) return;
        const bool was_open = open(node);
        node.marks |= mark;
        if (was_open && !open(node)) --m_open;
        if (open(node)) ++m_open;
        if (mark == REFERENCES && (node.spread & TIPS) != 0) ++m_retaking;
        m_queue.push({node.time, mark == REFERENCES, m_order++, id});
    }

    void spread(const ObjectId& id) {
        Node& node = m_nodes.at(id);
        const std::uint8_t mark = (node.marks & REFERENCES) != 0 ? REFERENCES : TIPS;
        if ((node.spread & mark) != 0) return;
        if (open(node)) --m_open;
        if (mark == REFERENCES && (node.spread & TIPS) != 0) --m_retaking;
        node.spread |= mark;
        // The table's nodes stay where they are while it grows.
        for (const ObjectId& parent : node.parents) reach(parent, mark);
    }

    void reach(const ObjectId& id, std::uint8_t mark) {
        if (const auto known = m_nodes.find(id); known != m_nodes.end()) {
            return give(known->first, known->second, mark);
        }
        std::optional<ObjectId> target;
        // A parent that cannot be read ends its path; the check that follows names it.
        add(id, m_read(id, target), mark);
    }

    std::unordered_map<ObjectId, Node, ObjectIdHash>& m_nodes;
    const ReadCommit& m_read;
    std::priority_queue<Waiting> m_queue;
    std::uint64_t m_order = 0;
    // Commits only the tips reach whose mark is still to spread, and commits a reference reached
    // after the tips' mark had spread from them, whose own is still to spread.
    std::size_t m_open = 0;
    std::size_t m_retaking = 0;
};

}  // namespace

ReferenceReach ReferenceReach::walk(const std::vector<ObjectId>& references,
                                    const std::vector<ObjectId>& tips, const ReadCommit& read) {
    auto state = std::make_unique<State>();
    Walk walk(*state, read);
    for (const ObjectId& tip : references) walk.mark_tip(tip, REFERENCES);
    for (const ObjectId& tip : tips) walk.mark_tip(tip, TIPS);
    walk.run();
    return ReferenceReach(std::move(state));
}

ReferenceReach::ReferenceReach(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ReferenceReach::ReferenceReach(ReferenceReach&&) noexcept = default;
ReferenceReach& ReferenceReach::operator=(ReferenceReach&&) noexcept = default;
ReferenceReach::~ReferenceReach() = default;

bool ReferenceReach::reached(const ObjectId& id) const {
    const auto found = m_state->nodes.find(id);
    return found != m_state->nodes.end() && found->second.read &&
           (found->second.marks & REFERENCES) != 0;
}

std::vector<ObjectId> reference_tips(git_repository* repository) {
    std::vector<ObjectId> tips;
    git_oid head;
    if (git_reference_name_to_id(&head, repository, "HEAD") == 0) {
        tips.push_back(ObjectId::from(head));
    }
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_new(&raw, repository) == 0) {
        const std::unique_ptr<git_reference_iterator, void (*)(git_reference_iterator*)> each(
            raw, git_reference_iterator_free);
        git_reference* reference = nullptr;
        while (git_reference_next(&reference, each.get()) == 0) {
            const ReferencePtr owner(reference);
            git_reference* resolved_raw = nullptr;
            if (git_reference_resolve(&resolved_raw, reference) < 0) continue;
            const ReferencePtr resolved(resolved_raw);
            if (const git_oid* target = git_reference_target(resolved.get())) {
                tips.push_back(ObjectId::from(*target));
            }
        }
    }
    git_error_clear();
    return tips;
}

}  // namespace tarvic::git

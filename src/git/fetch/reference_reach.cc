// Two marks spread down the parents: TIPS from the new tips, through commits no reference is
// known to reach, and REFERENCES from the references, through everything. Commits wait in one
// queue, newest first (a reference's first on the same second); a commit that gains REFERENCES
// after it spread TIPS waits again and spreads REFERENCES over what TIPS had reached, so a late
// path from a reference corrects what was taken for new. What only the tips reach is what the
// walk has not seen a reference reach when it stops.
#include "git/fetch/reference_reach.h"

#include <git2.h>

#include "git/objects/parent_walk.h"

namespace tarvic::git {

namespace {

constexpr std::uint8_t TIPS = 1;
constexpr std::uint8_t REFERENCES = 2;
// Annotated tags naming tags: more than this is taken for a loop.
constexpr int MAX_TAG_DEPTH = 64;

// The walk; done once no commit only the tips reach waits, nor one a reference reached after it
// had spread the tips' mark (what that mark reached below it is the references' too): what still
// waits is the references' side, older than all the tips' side took.
class Reach : public ParentWalk<Reach> {
  public:
    explicit Reach(const ReadCommit& read) : m_read(&read) {}

    void mark_tip(const ObjectId& tip, std::uint8_t mark) {
        std::optional<ObjectId> commit = tip;
        for (int depth = 0; commit && depth < MAX_TAG_DEPTH; ++depth) {
            std::optional<ObjectId> target;
            auto read = (*m_read)(*commit, target);
            if (read) {
                const std::uint32_t index = node(*commit);
                load(index, read->time, read->parents);
                return give(index, mark);
            }
            commit = target;
        }
    }

    // Whether a reference reaches the commit, as the walk found it.
    bool reached(const ObjectId& id) const {
        const auto index = find(id);
        return index && m_nodes[*index].read && (m_nodes[*index].sides & REFERENCES) != 0;
    }

  private:
    friend class ParentWalk<Reach>;

    // A parent that cannot be read ends its path; the check that follows names it.
    Result<std::optional<std::int64_t>, GitError> read(const ObjectId& id) {
        std::optional<ObjectId> target;
        const std::optional<WalkedCommit> commit = (*m_read)(id, target);
        if (!commit) return std::optional<std::int64_t>();
        for (const ObjectId& each : commit->parents) parent(each);
        return std::optional<std::int64_t>(commit->time);
    }

    bool going() const { return m_open != 0 || m_retaking != 0; }

    static bool open(const Node& node) { return node.sides == TIPS && (node.handed & TIPS) == 0; }

    std::uint8_t hand_on(const Node& node) {
        const std::uint8_t mark = (node.sides & REFERENCES) != 0 ? REFERENCES : TIPS;
        if ((node.handed & mark) != 0) return 0;
        if (open(node)) --m_open;
        if (mark == REFERENCES && (node.handed & TIPS) != 0) --m_retaking;
        return mark;
    }

    static bool news(const Node& node, std::uint8_t mark) {
        return (node.sides & REFERENCES) == 0 && (node.sides & mark) == 0;
    }

    // Gives the node the mark, and makes it wait where that is news to it.
    void give(std::uint32_t index, std::uint8_t mark) {
        Node& node = m_nodes[index];
        if (!news(node, mark)) return;
        const bool was_open = open(node);
        node.sides |= mark;
        if (was_open && !open(node)) --m_open;
        if (open(node)) ++m_open;
        if (mark == REFERENCES && (node.handed & TIPS) != 0) ++m_retaking;
        wait(index, mark == REFERENCES);
    }

    const ReadCommit* m_read;
    // Commits only the tips reach whose mark is still to spread, and commits a reference reached
    // after the tips' mark had spread from them, whose own is still to spread.
    std::size_t m_open = 0;
    std::size_t m_retaking = 0;
};

}  // namespace

struct ReferenceReach::State {
    explicit State(const ReadCommit& read) : walk(read) {}
    Reach walk;
};

ReferenceReach ReferenceReach::walk(const std::vector<ObjectId>& references,
                                    const std::vector<ObjectId>& tips, const ReadCommit& read) {
    auto state = std::make_unique<State>(read);
    for (const ObjectId& tip : references) state->walk.mark_tip(tip, REFERENCES);
    for (const ObjectId& tip : tips) state->walk.mark_tip(tip, TIPS);
    // Its reads do not fail: a commit that cannot be read ends its path.
    (void)state->walk.run();
    return ReferenceReach(std::move(state));
}

ReferenceReach::ReferenceReach(std::unique_ptr<State> state) : m_state(std::move(state)) {}
ReferenceReach::ReferenceReach(ReferenceReach&&) noexcept = default;
ReferenceReach& ReferenceReach::operator=(ReferenceReach&&) noexcept = default;
ReferenceReach::~ReferenceReach() = default;

bool ReferenceReach::reached(const ObjectId& id) const { return m_state->walk.reached(id); }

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

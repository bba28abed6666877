// Which commits a fetch's new tips reach that the repository's references already reach, found
// in one walk from both sides at once, as `git rev-list <tips> --not --all` walks: from the tips
// down to what the references reach, and from the references as far as needed to know it, so
// that the cost follows what is new rather than the history (not one reachability query per
// commit).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "git/handles.h"

struct git_repository;

namespace tarvic::git {

// A commit as the walk needs it: when it was committed and its parents.
struct WalkedCommit {
    std::int64_t time = 0;
    std::vector<ObjectId> parents;
};

// Reads the commit `id` (or, for an annotated tag, says so through `tag_target`: the object it
// names); none where it cannot be read or is neither.
using ReadCommit = std::function<std::optional<WalkedCommit>(const ObjectId& id,
                                                             std::optional<ObjectId>& tag_target)>;

class ReferenceReach {
  public:
    // Walks from the commits `tips` and from the commits `references` names (annotated tags
    // peeled through `read`), newest first, until no commit only the tips reach waits. A commit
    // is taken as reached by a reference only where the walk followed one down to it, never on
    // its date; one the tips reached first and a reference later is taken back. On the same
    // second the references' side goes first, so commits of one date (a rebase, a script) are
    // told apart exactly. Only a commit of the references' side dated before a commit of the
    // tips' side it descends from (a clock behind) can leave a commit the references reach read
    // as the tips' alone: more is read then, never less.
    static ReferenceReach walk(const std::vector<ObjectId>& references,
                               const std::vector<ObjectId>& tips, const ReadCommit& read);

    ReferenceReach(ReferenceReach&&) noexcept;
    ReferenceReach& operator=(ReferenceReach&&) noexcept;
    ~ReferenceReach();

    // Whether a reference reaches the commit `id`, as the walk found it.
    bool reached(const ObjectId& id) const;

    struct State;

  private:
    explicit ReferenceReach(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The commits the references of `repository` name (annotated tags peeled), as git's `--all`
// starts from: every reference that resolves, and HEAD.
std::vector<ObjectId> reference_tips(git_repository* repository);

}  // namespace tarvic::git

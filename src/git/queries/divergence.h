// How a local branch stands against its remote-tracking branch, telling a local rewrite of pushed
// commits (a rebase onto a moved base, an amend) from independent work on both sides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {

class Repository;

class BranchDivergence {
  public:
    enum class Kind { UpToDate, Ahead, Behind, Rewritten, Diverged, NoRemoteBranch };

    static BranchDivergence up_to_date() { return {Kind::UpToDate, 0, 0}; }
    static BranchDivergence ahead_by(std::uint32_t ahead) { return {Kind::Ahead, ahead, 0}; }
    static BranchDivergence behind_by(std::uint32_t behind) { return {Kind::Behind, 0, behind}; }
    static BranchDivergence rewritten(std::uint32_t ahead, std::uint32_t behind) {
        return {Kind::Rewritten, ahead, behind};
    }
    static BranchDivergence diverged(std::uint32_t ahead, std::uint32_t behind) {
        return {Kind::Diverged, ahead, behind};
    }
    // `count`: the commits reachable from the local tip (its whole history).
    static BranchDivergence no_remote_branch(std::uint32_t count) {
        return {Kind::NoRemoteBranch, count, 0};
    }

    Kind kind() const { return m_kind; }
    // Commits only on the local side (Ahead, Rewritten, Diverged), or the history's length
    // (NoRemoteBranch).
    std::uint32_t ahead() const { return m_ahead; }
    // Commits only on the remote side (Behind, Rewritten, Diverged).
    std::uint32_t behind() const { return m_behind; }
    std::uint32_t count() const { return m_ahead; }

    // "UpToDate", "Ahead(2)", "Rewritten { ahead: 5, behind: 2 }", "NoRemoteBranch(40)".
    std::string debug_form() const;

    friend bool operator==(const BranchDivergence&, const BranchDivergence&) = default;

  private:
    BranchDivergence(Kind kind, std::uint32_t ahead, std::uint32_t behind)
        : m_kind(kind), m_ahead(ahead), m_behind(behind) {}

    Kind m_kind;
    std::uint32_t m_ahead;
    std::uint32_t m_behind;
};

}  // namespace tarvic::git

namespace tarvic::git::repo {

// "refs/heads/{branch}" against "refs/remotes/{remote}/{branch}" as they are now (fetching first
// is the caller's business). A missing local branch is UpToDate, a failing patch-id computation
// Diverged. Where the commits either side alone has cannot be listed, the walk's error
// (walk_error: a commit the repository lacks is its damage): a history that cannot be
// read through is never taken for one that is up to date.
Result<BranchDivergence, GitError> classify_divergence(const Repository& repository,
                                                       std::string_view remote,
                                                       std::string_view branch);

// The patch id of each commit's change against its first parent (a root commit against nothing),
// in the same order; the first failure ends it.
Result<std::vector<ObjectId>, GitError> patch_ids(const Repository& repository,
                                                  const std::vector<ObjectId>& commits);

// Whether the local branch's reflog shows it at the remote tip, or at a descendant of it, at some
// time. An unreadable reflog is false.
bool remote_tip_in_local_reflog(const Repository& repository, std::string_view branch,
                                const ObjectId& remote_tip);

}  // namespace tarvic::git::repo

// Whether deleting an artifact's local branch would lose commits: those on neither the base branch
// nor origin's copy of the branch, origin being asked first how things stand there now (a
// remote-tracking branch only remembers how they stood at the last fetch).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/handles.h"

namespace tarvic::git {

class Repository;

// What origin said about a branch when asked.
struct OriginAnswer {
    enum class Kind {
        // Origin was not asked (the repository has no remote "origin"): its remote-tracking
        // branch is all there is to go by.
        NotAsked,
        // Origin has the branch, at `tip` (fetched).
        Has,
        // Origin has no such branch.
        HasNot,
        // Origin could not be reached; `reason` says why.
        Unreachable,
    };
    Kind kind = Kind::NotAsked;
    std::optional<ObjectId> tip;
    std::string reason;
};

}  // namespace tarvic::git

namespace tarvic::git::unpublished {

// Asks origin for `branch` and `base` and fetches those it has into their remote-tracking branches
// (fetch::tracking_refspec: nothing else moves, and nothing is pruned, as origin has both). When
// origin has no `branch`, its stale remote-tracking branch is removed. Any failure to connect, list
// or fetch is Unreachable with git's message.
OriginAnswer ask_origin(const Repository& repository, std::string_view branch,
                        std::string_view base, std::optional<std::string> token);

// The commits of the local branch on none of: the local base branch, origin's copy of the base,
// and origin's copy of the branch as `origin` found it (its remote-tracking branch when origin
// was not asked; none when origin has no such branch or could not be reached). 0 when the branch
// does not exist, and when merging it into either copy of the base would change nothing there (a
// squash merge brought its work in). git's error text when the walk fails.
Result<std::size_t, std::string> count_unpublished_commits(const Repository& repository,
                                                           std::string_view branch,
                                                           std::string_view base,
                                                           const OriginAnswer& origin = {});

// The commits only a detached HEAD holds: reachable from it, from no local branch and no
// remote-tracking branch. In a linked worktree the HEAD and its reflog live in the worktree's own
// git directory, so removing the worktree loses them.
struct DetachedCommits {
    std::size_t count = 0;
    ObjectId head;
    friend bool operator==(const DetachedCommits&, const DetachedCommits&) = default;
};

// Those commits of `repository` (opened at a worktree); none when HEAD names a branch, does not
// resolve to a commit, or every commit it reaches is held by a branch. git's error text when the
// references cannot be listed or the walk fails.
Result<std::optional<DetachedCommits>, std::string> detached_commits(const Repository& repository);

}  // namespace tarvic::git::unpublished

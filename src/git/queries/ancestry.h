// Which commits one tip has that others lack, told by the history alone.
//
// A revision walk that hides commits (libgit2's revwalk, `git rev-list A ^B` without a
// commit-graph) stops once everything left to look at is hidden and older than what it has shown.
// A commit dated before its parent (a clock behind, an import) then lets it show a commit that a
// hidden tip reaches, so a branch that is only behind reads as ahead too. Here, as in libgit2's
// merge base and ahead/behind counts, both sides are followed along parents, whatever the dates,
// until no commit is left that only one side has reached: a commit only one side reaches is
// always listed, and one both reach is never listed because of dates alone. (Where merges meet
// dates that run backwards, a commit both reach may still be listed, as libgit2 lists it; whether
// anything is listed at all is exact.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {

struct AheadBehind {
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    friend bool operator==(const AheadBehind&, const AheadBehind&) = default;
};

class Repository;
}  // namespace tarvic::git

namespace tarvic::git::ancestry {

// The commits reachable from `start` and from none of `hidden`, newest first as git's walk lists
// them. A commit that cannot be read ends it with git's error.
Result<std::vector<ObjectId>, GitError> only_from(const Repository& repository,
                                                  const ObjectId& start,
                                                  std::span<const ObjectId> hidden);

// How many there are.
Result<std::size_t, GitError> count_only_from(const Repository& repository, const ObjectId& start,
                                              std::span<const ObjectId> hidden);

// The commits each of two tips has that the other lacks, found in one pass.
struct Apart {
    std::vector<ObjectId> only_one;
    std::vector<ObjectId> only_two;
};
Result<Apart, GitError> apart(const Repository& repository, const ObjectId& one,
                              const ObjectId& two);

// How many commits the local branch has that origin's copy has not (ahead) and the reverse
// (behind), on the history whatever the commits' dates. (0, 0) without a branch, or when either
// side does not resolve or cannot be read.
AheadBehind count_ahead_behind(const Repository& repository,
                               const std::optional<std::string>& branch);

// The commits reachable from `start` and not from `hidden`, newest first as git's walk lists them;
// on the history whatever the commits' dates.
Result<std::vector<ObjectId>, GitError> list_commits_between(const Repository& repository,
                                                             const ObjectId& start,
                                                             const ObjectId& hidden);
Result<std::size_t, GitError> count_commits_between(const Repository& repository,
                                                    const ObjectId& start, const ObjectId& hidden);

}  // namespace tarvic::git::ancestry

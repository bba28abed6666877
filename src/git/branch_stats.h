// How large a branch's work is, three ways: everything since the branch left its base, the
// uncommitted part in the working directory, and the committed part on the branch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/handles.h"
#include "git/types.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::branch_stats {

struct BranchDiffStats {
    // The base tree against the working directory (through the index).
    DiffStats total;
    // The branch tip's tree against the working directory (through the index).
    DiffStats uncommitted;
    // The base tree against the branch tip's tree.
    DiffStats committed;

    friend bool operator==(const BranchDiffStats&, const BranchDiffStats&) = default;
};

// libgit2's totals of the diff (every delta, the reserved directory included) and its first 20
// changed files (the reserved directory left out).
Result<DiffStats, std::string> stats_from_diff(git_diff* diff);

// The base is the fork point when given, else the merge base of the branch tip and the base
// branch. The working directory is the repository's own.
Result<BranchDiffStats, std::string> branch_diff_stats(const Repository& repository,
                                                       std::string_view branch,
                                                       std::string_view base,
                                                       const std::optional<ObjectId>& fork_point);

}  // namespace tarvic::git::branch_stats

// How large a branch's work is, three ways: everything since the branch left its base, the
// uncommitted part in the working directory, and the committed part on the branch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/diff/line_counts.h"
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

// libgit2's totals of the diff (every delta, the reserved directory included: the number of
// deltas and the added and deleted lines of their patches) and its first 20 changed files (the
// reserved directory left out). `counter` counts the lines; `side` names the diff's new side.
Result<DiffStats, std::string> stats_from_diff(git_diff* diff, diff::LineCounter& counter,
                                               diff::NewSide side);

// The base is the fork point when given, else the merge base of the branch tip and the base
// branch. The working directory is the repository's own. A failure to make or summarise any of
// the three diffs fails the whole: no statistic is given without the other two.
Result<BranchDiffStats, std::string> branch_diff_stats(const Repository& repository,
                                                       std::string_view branch,
                                                       std::string_view base,
                                                       const std::optional<ObjectId>& fork_point);

// branch_diff_stats, and the number of uncommitted changes that status::count_uncommitted_files
// gives, from one pass over the working directory: the index-to-working-directory diff is made
// once and serves the count and both working-directory statistics.
struct StatsWithUncommitted {
    BranchDiffStats stats;
    std::size_t uncommitted_count = 0;
};
// The work is shared out on `workers`; `early`, where given, is a check of the repository's
// working directory started early on them.
Result<StatsWithUncommitted, std::string> branch_diff_stats_with_uncommitted(
    const Repository& repository, std::string_view branch, std::string_view base,
    const std::optional<ObjectId>& fork_point, diff::Workers& workers,
    diff::EarlyCheck* early = nullptr);

}  // namespace tarvic::git::branch_stats

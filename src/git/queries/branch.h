// Read-only queries on a branch against its base branch and origin's copy: commit counts, the tip
// commit's summary, whether the branch exists locally or at origin, and whether it would merge
// into its base without conflicts. The remote is always "origin".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/handles.h"
#include "git/types.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::branch {

struct BranchCounts {
    // Commits since the fork point, or since the merge base with the base branch without one.
    std::uint64_t branch_commit_count = 0;
    // Branch commits on neither origin's copy nor the base branch.
    std::uint64_t unpushed_commit_count = 0;
    // Commits on origin's copy that the branch lacks; 0 when that cannot be worked out.
    std::uint64_t commits_behind_remote = 0;
    // Commits on the base branch that the branch lacks.
    std::uint64_t commits_behind_base = 0;

    friend bool operator==(const BranchCounts&, const BranchCounts&) = default;
};

// The branch's tip: "refs/heads/{branch}" parsed (its failure returned) and peeled to a commit,
// HEAD's commit when the peel fails.
Result<ObjectId, std::string> branch_tip(const Repository& repository, std::string_view branch);

Result<BranchCounts, std::string> branch_counts(const Repository& repository,
                                                std::string_view branch, std::string_view base,
                                                const std::optional<ObjectId>& fork_point);

// The commit's record without statistics; artifact ids from its trimmed message.
CommitHistoryItem commit_item(const git_commit* commit, bool is_branch_commit);

// The tip commit of the local branch as a branch commit; none when it does not resolve.
std::optional<CommitHistoryItem> head_commit_summary(const Repository& repository,
                                                     std::string_view branch);

// Whether merging the branch with its base would conflict: a three-way merge of the trees of the
// fork point (else the merge base), the tip and the base branch's commit.
Result<bool, std::string> check_conflicts_with_base(const Repository& repository,
                                                    std::string_view branch, std::string_view base,
                                                    const std::optional<ObjectId>& fork_point);

Result<std::uint64_t, std::string> count_commits_behind_remote(const Repository& repository,
                                                               std::string_view branch);

// Whether "refs/remotes/origin/{branch}" exists; false on any failure.
bool has_remote_tracking_branch(const Repository& repository, std::string_view branch);

// Whether the local branch exists; false on any failure.
bool local_branch_exists(const Repository& repository, std::string_view branch);

}  // namespace tarvic::git::branch

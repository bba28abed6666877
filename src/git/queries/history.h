// Commit history of a branch: the filtered, limited query behind the log command with exact
// totals, and the branch's own commits with per-commit file statistics for the status report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/handles.h"
#include "git/types.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::branch {

struct CommitQueryOptions {
    // None: the current branch.
    std::optional<std::string> branch;
    // Only commits whose change touches exactly this path.
    std::optional<std::string> file;
    // The most commits to list; 0 for no limit.
    std::size_t limit = 0;
    // Only the commits on the branch and not on the base branch.
    bool branch_only = false;
};

// "Branch {branch} does not exist."
std::string missing_branch_text(std::string_view branch);

// The branch's commits in libgit2's walk order. A commit counts as a branch commit when the local
// base branch does not reach it (the base branch's own tip included); without a local base branch
// every commit does. A local branch that is not there fails with missing_branch_text.
Result<CommitQueryResult, std::string> query_commits(const Repository& repository,
                                                     const CommitQueryOptions& options,
                                                     std::string_view base);

// Every commit since the fork point (else the merge base with the base branch), with its
// statistics against its first parent.
Result<std::vector<CommitHistoryItem>, std::string> list_branch_commits_with_stats(
    const Repository& repository, std::string_view branch, std::string_view base,
    const std::optional<ObjectId>& fork_point);

}  // namespace tarvic::git::branch

namespace tarvic::git::repo {

// One commit's change against its first parent (against nothing for a root commit), renames
// paired: libgit2's totals and the first `max_files` changed files.
struct CommitFilesAndStats {
    std::vector<ChangedFile> files;
    std::uint32_t insertions = 0;
    std::uint32_t deletions = 0;
    std::uint32_t files_changed = 0;
    bool truncated = false;
};
Result<CommitFilesAndStats, std::string> get_commit_files_and_stats(const Repository& repository,
                                                                    const git_commit* commit,
                                                                    std::size_t max_files);

}  // namespace tarvic::git::repo

// The state of a working directory: the changed paths for the agents' status view, and the count
// and test of uncommitted changes (changes below the reserved ".tarvic" prefix and untracked files
// do not count).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "git/errors.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::status {

// Path (relative, "/" separators) → "added", "modified", "deleted" or "renamed". Iteration order
// is not defined.
using StatusMap = std::unordered_map<std::string, std::string>;

// The changed paths of the repository containing `path` (found upwards from it), untracked files
// included. Fails with "Failed to open git repository: {}" or "Failed to get git status: {}".
Result<StatusMap, std::string> get_git_status_map(const std::filesystem::path& path);

// The number of changed tracked paths (staged or not), without refreshing the index from disk.
Result<std::size_t, std::string> count_uncommitted_files(const Repository& repository);

// Whether count_uncommitted_files would be above 0; stops at the first change.
Result<bool, std::string> has_uncommitted_changes(const Repository& repository);

// Walks libgit2's status list made with the status option `flags`, calling `visit` with each
// entry's status bits as git sees them and its path (null where it has none) until it answers
// false. git sees no change in a file whose index entry has skip-worktree and that is absent (a
// file outside a sparse checkout's cone), where libgit2 1.5, which knows no sparse checkout,
// takes it for deleted: that deletion is taken out, and an entry left with no change is not
// visited. The status list's failure is libgit2's error.
Result<void, GitError> each_status(const Repository& repository, unsigned int flags,
                                   const std::function<bool(unsigned int, const char*)>& visit);

}  // namespace tarvic::git::status

namespace tarvic::git::stash {

// The number of stash entries of the repository at `path`; 0 when it does not open.
std::size_t count_stashes(const std::filesystem::path& path);

}  // namespace tarvic::git::stash

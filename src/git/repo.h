// Repository access: opening a repository for one operation and naming its current branch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/error.h"
#include "git/handles.h"

namespace tarvic::git {

// An open repository, owned by the one operation that opened it; never shared between threads.
class Repository {
  public:
    explicit Repository(RepositoryPtr handle) : m_handle(std::move(handle)) {}

    git_repository* get() const { return m_handle.get(); }
    // The git directory: a linked worktree's own administrative directory.
    std::filesystem::path git_dir() const;
    // The working directory; none for a bare repository.
    std::optional<std::filesystem::path> workdir() const;

  private:
    RepositoryPtr m_handle;
};

}  // namespace tarvic::git

namespace tarvic::git::repo {

// Opens the repository at the path, without looking in parent directories. Fails with "Failed to
// open repository at '{}': {}" (the path, git's error text).
Result<Repository, std::string> open_repository(const std::filesystem::path& path);

// The same, handing back git's error so callers can tell "no repository here" (code -3).
Result<Repository, GitError> open(const std::filesystem::path& path);

// The repository containing the path, looked for upwards from it; none when there is none.
std::optional<Repository> discover(const std::filesystem::path& path);

// The short name of the branch HEAD names; during a rebase (detached HEAD with
// "rebase-merge/head-name") the branch being rebased. Fails with "Failed to get HEAD: {}" or
// "Repository is in detached HEAD state".
Result<std::string, std::string> get_current_branch_name(const Repository& repository);

// Whether the local branch exists. A name git refuses as a reference is no branch; any other
// failure of the lookup is git's error.
Result<bool, GitError> local_branch_exists(const Repository& repository, std::string_view name);

}  // namespace tarvic::git::repo

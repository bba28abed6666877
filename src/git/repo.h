// Repository access: opening a repository for one operation, its current branch and state, commit
// walks between two tips, the base-resolution rule, fetching one branch and the forced checkout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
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

// The objects folder every worktree of the repository shares: "objects" in its common directory.
std::filesystem::path objects_folder(git_repository* repository);

}  // namespace tarvic::git

namespace tarvic::git::repo {

// Opens the repository at the path, without looking in parent directories. Fails with "Failed to
// open repository at '{}': {}" (the path, git's error text).
Result<Repository, std::string> open_repository(const std::filesystem::path& path);

// The same, handing back git's error so callers can tell "no repository here" (code -3).
Result<Repository, GitError> open(const std::filesystem::path& path);

// Another handle on the repository, for another thread, whose index is `index` (the repository's
// own, already read): one read of the index, whose checksum alone is much of the cost of
// reading it, serves every thread that only reads it. The index is read through several handles at
// once and changed through none; opening and dropping a handle changes only the index's reference
// count (atomically) and its owner, which reading it does not use.
Result<Repository, GitError> open_alongside(const Repository& repository, git_index* index);

// The repository containing the path, looked for upwards from it; none when there is none.
std::optional<Repository> discover(const std::filesystem::path& path);

// The short name of the branch HEAD names; during a rebase (detached HEAD with
// "rebase-merge/head-name") the branch being rebased. Fails with "Failed to get HEAD: {}" or
// "Repository is in detached HEAD state".
Result<std::string, std::string> get_current_branch_name(const Repository& repository);

// A path as messages show it: without a trailing separator, bytes that are not UTF-8 replaced.
std::string shown_path(const std::filesystem::path& path);
// The working directory (the git directory of a bare repository) as messages show it.
std::string shown_workdir(const Repository& repository);

// The full name of the reference HEAD names ("refs/heads/main"); none for a detached HEAD or one
// that cannot be read. Unlike get_current_branch_name, a rebase in progress changes nothing.
std::optional<std::string> head_target(const Repository& repository);

// Whether the local branch exists. A name git refuses as a reference is no branch; any other
// failure of the lookup is git's error.
Result<bool, GitError> local_branch_exists(const Repository& repository, std::string_view name);

// Whether a rebase, merge or cherry-pick is under way in this repository's (or worktree's) git
// directory. Never fails: unreadable state is false.
bool check_rebase_in_progress(const Repository& repository);

// The commit a revision ("refs/heads/main", "HEAD") resolves to, peeled to a commit.
Result<ObjectId, GitError> resolve_commit(const Repository& repository, std::string_view revision);

// The commit of a base branch: for names starting with "artifact/" the local branch first and
// origin's copy second, for every other name origin's copy first. When neither resolves, the
// second attempt's error.
Result<ObjectId, GitError> resolve_base_commit(const Repository& repository, std::string_view base);

// The merge base of the head commit and the base branch's commit.
Result<ObjectId, GitError> resolve_merge_base(const Repository& repository, std::string_view base,
                                              const ObjectId& head);

// Checks HEAD out into the working tree with the FORCE strategy.
Result<void, GitError> force_checkout_head(const Repository& repository);

// The repository's index file: in its own git directory (a linked worktree's).
std::filesystem::path index_file(const Repository& repository);

// Calls `write`, in which libgit2 writes the index file anew (with the umask's permission bits),
// then gives the file back the bits it had before, as git keeps them (the group's write under
// core.sharedRepository among them). Answers the call's code.
int keeping_index_mode(const std::filesystem::path& index_file, const std::function<int()>& write);

}  // namespace tarvic::git::repo

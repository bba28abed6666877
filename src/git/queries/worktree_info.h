// Where an artifact's linked worktree is and what it holds, read without changing anything: git's
// entry for it (named by the artifact's id), its working directory and its HEAD.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {

class Repository;

struct WorktreeInfo {
    // The worktree's working directory as its own repository reports it (ill-formed UTF-8
    // replaced).
    std::string path;
    // "artifact/{id}".
    std::string branch;
    // The first 7 hexadecimal digits of the worktree's HEAD commit; empty when HEAD cannot be read.
    std::string head_short_hash;
    std::optional<std::string> artifact_id;

    friend bool operator==(const WorktreeInfo&, const WorktreeInfo&) = default;
};

}  // namespace tarvic::git

namespace tarvic::git::worktree {

// git's entry for the linked worktree `name`.
Result<WorktreePtr, GitError> lookup(const Repository& repository, std::string_view name);

// True when the entry's folder and administrative directory are both there.
bool is_valid(const WorktreePtr& worktree);

// The first 7 hexadecimal digits of HEAD's commit. Fails with "No HEAD: {}" or "HEAD is not a
// commit: {}".
Result<std::string, std::string> get_head_short_hash(const Repository& repository);

// The description of the artifact's worktree; none when git knows none, its folder is gone or the
// id is refused. Fails with "Failed to open repository: {}", "Failed to open worktree repo: {}"
// or "Worktree has no working directory".
Result<std::optional<WorktreeInfo>, std::string> get_worktree_for_artifact(
    const std::filesystem::path& code_root, std::string_view artifact_id);

// The artifact's worktree opened as a repository; none when it has no usable worktree. Fails as
// get_worktree_for_artifact does, or with "Failed to open worktree repo at {}: {}".
Result<std::optional<Repository>, std::string> open_operative_repo(
    const std::filesystem::path& code_root, std::string_view artifact_id);

}  // namespace tarvic::git::worktree

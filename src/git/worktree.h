// Artifact worktrees: whether an artifact is still being worked on in its worktree or branch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::git::worktree {

// "{code_root}/.worktrees/{artifact_id}": where an artifact's worktree lives by default.
std::filesystem::path default_worktree_path(const std::filesystem::path& code_root,
                                            std::string_view artifact_id);

// True when "{code_root}/.worktrees/{id}" exists (any kind of entry) or the repository at the code
// root has the local branch "artifact/{id}"; false when the code root is no repository. Fails with
// "Failed to open repository at {}: {}" (code root, git's error) when the repository cannot be
// opened for another reason, and with git's error when the branch lookup itself fails.
Result<bool, std::string> artifact_has_active_worktree(const std::filesystem::path& code_root,
                                                       std::string_view artifact_id);

}  // namespace tarvic::git::worktree

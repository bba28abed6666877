// Artifact worktrees: the linked worktree of artifact {id} lives in "{code_root}/.worktrees/{id}"
// by default, is named {id} in the main repository and has the branch "artifact/{id}" checked
// out. Adding, finding, describing and removing them, and keeping ".worktrees" out of
// `git status`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/queries/worktree_info.h"

namespace tarvic::git::worktree {

// "{code_root}/.worktrees/{artifact_id}": where an artifact's worktree lives by default.
std::filesystem::path default_worktree_path(const std::filesystem::path& code_root,
                                            std::string_view artifact_id);

// Adds the linked worktree `name` at `path` (absent or an empty folder; the parent must exist)
// with the existing local branch checked out, all or nothing (git/workflow/worktree_add.h): a
// failure takes away what this call made. An entry `name` an earlier add left unfinished is
// finished: its missing files checked out, the one file its cut-off checkout was writing written
// whole while it holds a beginning of the version, every other file found in its folder kept;
// answers the branch's files kept there holding something else than the branch's version (none for
// a new worktree). Fails as Unknown with "Failed to find branch '{}': {}", "Failed to create
// worktree: {}", worktree::under_way_text while another process adds it, lock_files::held_text
// for a git lock file in an unfinished entry (the index's that the add cut off may have left
// among them: it took and let it go within one call of libgit2, and nothing tells it from a
// running git's), or with the artifact-id refusal of `name`.
Result<std::vector<std::string>, GitRemoteError> add_worktree(const Repository& repository,
                                                              std::string_view name,
                                                              std::string_view branch,
                                                              const std::filesystem::path& path);

// The working directory of the artifact's worktree; none when git knows none, when an add left
// it unfinished, or when its folder is gone, in which case the stale entry is pruned (also one an
// add left unfinished; Unknown "Failed to prune invalid worktree: {}" when that fails). Fails as
// Unknown with worktree::under_way_text while another process adds it.
Result<std::optional<std::filesystem::path>, GitRemoteError> find_existing_worktree(
    const Repository& repository, std::string_view artifact_id);

// Removes the artifact's worktree whole or not at all: its folder is moved aside in one step (see
// worktree_removal), git's entry for it pruned, and the moved folder deleted with everything in
// it. Only a folder directly inside "{main working directory}/.worktrees", or the one git
// registers for the artifact's branch, is removed; a locked entry fails before anything moves.
// Texts: "Failed to open repository: {}", "Failed to remove worktree directory {}: {}", "Failed to
// prune worktree admin entry: {}", or the artifact-id refusal.
Result<void, std::string> remove_worktree(const std::filesystem::path& repo_path,
                                          std::string_view artifact_id);

// The checkout whose uncommitted work a discard for the artifact may throw away, opened. The
// folder looked at is the artifact's registered worktree (the one git knows by the artifact's
// name, wherever it lies), else "{code_root}/.worktrees/{id}" when that is a directory, else the
// code root; it is resolved (links followed) and accepted only when it is that registered
// worktree itself (a repository opened there has the worktree's own git directory and the folder
// as its working directory; no branch check) or the code root with "artifact/{id}" checked out.
// None for anything else, such as a link to the code root or to another artifact's worktree.
// Fails with repo::open_repository's text when the code root cannot be opened.
Result<std::optional<Repository>, std::string> open_discard_target(
    const std::filesystem::path& code_root, std::string_view artifact_id);

// True when "{code_root}/.worktrees/{id}" exists (any kind of entry) or the repository at the code
// root has the local branch "artifact/{id}"; false when the code root is no repository or the id
// is refused. Fails with "Failed to open repository at {}: {}" (code root, git's error) when the
// repository cannot be opened for another reason, and with git's error when the branch lookup
// itself fails.
Result<bool, std::string> artifact_has_active_worktree(const std::filesystem::path& code_root,
                                                       std::string_view artifact_id);

// Adds the line ".worktrees" to "{code_root}/.git/info/exclude" unless that file or the code
// root's ".gitignore" has it already. Failures are dropped.
void ensure_worktrees_excluded(const std::filesystem::path& code_root);

}  // namespace tarvic::git::worktree

namespace tarvic::git::gitignore {

// Whether "{folder}/.gitignore" has a line equal to the entry, both trimmed of white space (and
// the line of a trailing carriage return). Only exact lines count: ".worktrees/" is not
// ".worktrees".
bool is_in_gitignore(const std::filesystem::path& folder, std::string_view entry);

}  // namespace tarvic::git::gitignore

// The git workflow commands of an artifact that put the git services together themselves:
// starting work (branch and worktree), stopping it, and syncing the branch with origin. Each
// returns the text to print (without its line feed) or a CliError; the token for fetches and
// pushes is asked of the daemon through the given source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "commands/git_cut_off.h"
#include "commands/output.h"
#include "git/fetch/credential_lookup.h"

namespace tarvic::commands::git {

using CredentialSource = ::tarvic::git::credential_lookup::DaemonCredentialSource;

// The token for the repository's origin, asked of the daemon only for a GitHub origin; a failure
// writes its warning line to standard error and gives none.
std::optional<std::string> get_credential(const std::filesystem::path& repo_path,
                                          const CredentialSource& daemon);

// Without `base`, the detected base branch of the code root. The id is never inferred. Refused
// while the artifact's worktree carries the mark of a cut-off command (see git_cut_off), and at
// once while another command of the artifact holds its lock (working::start_working).
// `program` starts the command the refusals advise (advised_program, git_refusal.h), here and
// below.
HandlerResult handle_start_working(std::string_view id, const std::optional<std::string>& base,
                                   const std::optional<std::string>& path,
                                   const std::filesystem::path& code_root, OutputFormat format,
                                   const CredentialSource& daemon,
                                   std::string_view program = "tarvic");

// Removes the worktree (refused while it holds work or cannot be checked, or while its detached
// HEAD holds commits no local or remote-tracking branch has: JSON status "detached_commits"),
// then deletes the branch, each unless kept. Before anything is removed, deleting the branch is
// refused while it holds commits that are neither on the base nor on origin's copy of it as
// origin has it now (JSON status "unpushed_commits"; " (origin could not be reached: {reason})"
// added when origin could not be asked). A checkout a cut-off command left half-way is refused
// (the worktree's always, the code root's unless the branch is kept), except the code root's
// switch a cut-off stop-working of the artifact left, which is finished first. Before anything
// changes, deleting the branch is refused while git's lock file of the branch (or of packed-refs,
// where the branch is packed, or of the configuration, where it has entries of the branch) is
// there, and removing the worktree while its index.lock or HEAD.lock is (lock_files::held_text).
// The artifact's lock (git::ArtifactLock) is held throughout: while another command of the
// artifact holds it, refused at once (checkout_mark::under_way_text, JSON status "under_way").
HandlerResult handle_stop_working(const std::optional<std::string>& id, bool keep_branch,
                                  bool keep_worktree, const std::filesystem::path& cwd,
                                  const std::filesystem::path& code_root, OutputFormat format,
                                  const CredentialSource& daemon,
                                  std::string_view program = "tarvic");

// Commits with `message` when given (refused over unmerged entries or a paused rebase, as the
// artifact commit is), then fetches, rebases and pushes the artifact's branch; without a message a
// paused rebase is continued. A merge, cherry-pick or revert that git stopped on the branch is
// refused either way, changing nothing (JSON status "operation_in_progress"). A rebase stopped on
// conflicts is a success with its own text. A checkout a cut-off sync of the artifact left
// half-way is finished first; one another command left is refused ("checkout_cut_off"). When that
// run kept files changed since, a message commits nothing: the sync stops with
// git_cut_off's nothing_committed (naming the kept files as `kept_named` says). Every JSON answer
// of a run that finished a checkout names the files it kept ("kept", git_cut_off's naming_kept). A
// worktree never finished is refused (worktree::never_finished_text), and a git lock file in the
// way is named in a sentence of its own (lock_files::held_text). The artifact's lock is held from
// before anything is read to the end, refused as stop-working's is; the commit answered is the
// one the sync made (its own commit, or the rebased copy of it), never HEAD read afterwards.
HandlerResult handle_sync(const std::optional<std::string>& id,
                          const std::optional<std::string>& message,
                          const std::filesystem::path& cwd, const std::filesystem::path& code_root,
                          OutputFormat format, const CredentialSource& daemon,
                          std::string_view program = "tarvic",
                          KeptNamed kept_named = KeptNamed::Above);

}  // namespace tarvic::commands::git

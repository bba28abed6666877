// The git commands of one artifact's branch, shared by every front end: the commit log, a commit
// of everything with the artifact trailer, the artifact status report and discarding uncommitted
// changes. Each opens what it needs afresh, keeps no state and returns the text to show (Human
// and Raw give the same text, Json the JSON form) or a CliError. The artifact id, when not given,
// is inferred from the current directory inside the code root (its `.worktrees/<id>/` folder or
// the `artifact/<id>` branch checked out there).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "commands/output.h"

namespace tarvic::commands::git {

// Which commits the log lists: the branch's whole history, or only those ahead of its base.
enum class HistoryMode { All, BranchOnly };

// With `branch`, that branch (the id is ignored), read in the artifact's worktree for an
// "artifact/<id>" name whose worktree exists, else in the code root; without, the artifact's
// branch. `limit` 0 lists every commit; `file` keeps the commits that touched that path. JSON:
// the CommitQueryResult; else "{total} commits on {branch} (showing {n})\n" and one
// "  {short hash} {first line}\n" per commit.
HandlerResult handle_log(const std::optional<std::string>& artifact_id,
                         const std::optional<std::string>& branch, HistoryMode mode,
                         std::size_t limit, const std::optional<std::string>& file,
                         const std::filesystem::path& cwd, const std::filesystem::path& code_root,
                         OutputFormat format);

// Stages everything in the artifact's worktree (else the code root) and commits it on
// "artifact/<id>" with the "Artifact-Id:" trailer; refused on any other branch, and over a merge,
// cherry-pick or revert that git stopped, unmerged entries or a rebase under way (git_refusal
// with the status "operation_in_progress", "conflicts_unresolved" or "rebase_in_progress"), and
// over a checkout a cut-off command left half-way ("checkout_cut_off", see git_cut_off) or a git
// lock file of its index, HEAD or branch (lock_files::held_text), and at once while another
// command of the artifact holds its lock ("under_way", held from before the staging to the
// commit; see hold_artifact). JSON:
// {"artifact_id","commit_hash","message","short_hash","status":"ok"}; else "Committed {short hash}
// on artifact/{id}\n{message}".
// `program` starts the command the refusals advise (advised_program, git_refusal.h), here and
// below.
HandlerResult handle_commit(const std::optional<std::string>& artifact_id,
                            const std::string& message, const std::filesystem::path& cwd,
                            const std::filesystem::path& code_root, OutputFormat format,
                            std::string_view program = "tarvic");

// The artifact status report against the code root's detected base branch ("main" when none).
// Where the checkout it reads was left half-made by a cut-off command, the first sentence of the
// refusal the other commands give is written to standard error first (see cut_off_notice).
HandlerResult handle_status(const std::optional<std::string>& artifact_id,
                            const std::filesystem::path& cwd,
                            const std::filesystem::path& code_root, OutputFormat format,
                            std::string_view program = "tarvic");

// Resets the artifact's registered worktree (else the code root, only while "artifact/<id>" is
// checked out there) to HEAD and removes untracked files; the reserved ".tarvic" folder and
// ignored files stay. JSON: {"artifact_id","status":"ok"}; else "Discarded uncommitted changes on
// artifact/{id}". Any other folder (a code root on another branch, a ".worktrees/<id>" that leads
// by a link to the code root or to another artifact's worktree) is refused, untouched: "Artifact
// {id} is not checked out here and has no worktree; nothing was discarded." (JSON status
// "not_checked_out"). See worktree::open_discard_target. A checkout a cut-off command left
// half-way is refused too ("checkout_cut_off"), and so is a git lock file (index, HEAD, the branch)
// it would have to take, before anything changes (lock_files::held_text); the artifact's lock is
// held throughout, as commit holds it.
HandlerResult handle_discard(const std::optional<std::string>& artifact_id,
                             const std::filesystem::path& cwd,
                             const std::filesystem::path& code_root, OutputFormat format,
                             std::string_view program = "tarvic");

}  // namespace tarvic::commands::git

// The repository commands for agents, shared by every front end (the MCP server's git tools call
// them with JSON output): a changed-file list or one file's diff, a compact repository status,
// and the two ways out of a paused rebase. Each takes the path of the repository to act on (a
// worktree or a code root), opens it afresh, keeps no state and returns the text to show or a
// CliError::Parse. Human and Raw give the JSON pretty-printed (two spaces, one member per line);
// the rebase commands give a sentence there instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/error.h"
#include "commands/output.h"

namespace tarvic::commands::git {

// The changes from `base` (a revision, "HEAD" when absent) to `head` (a revision, the working
// tree when absent), no merge base. Without `file_path`: the JSON array of ChangedFile records
// ("[]" when nothing changed). With it: that file's FileDiff record; the path must be relative
// and stay inside the repository (no ".." part), a symbolic link is diffed as its link text, and
// the reserved ".tarvic" folder is refused.
HandlerResult handle_git_diff(const std::filesystem::path& repo_path,
                              const std::optional<std::string>& base,
                              const std::optional<std::string>& head,
                              const std::optional<std::string>& file_path, OutputFormat format);

// {"ahead","behind","branch","changed_files":[{"path","status"}...],"has_remote",
// "rebase_in_progress","uncommitted_count"}: the counts against origin's copy of the current
// branch (0 without a branch or a copy), the branch (null on a detached HEAD), every changed path
// in byte order with "added", "modified", "deleted" or "renamed", whether "origin" exists and a
// rebase is under way, and the number of changed paths.
HandlerResult handle_git_status(const std::filesystem::path& repo_path, OutputFormat format);

// Aborts the rebase under way: {"message":"Rebase aborted.","status":"ok"}; with none under way
// "No rebase was in progress." (a success too). Human and Raw: the message alone. This and the
// continue below refuse a checkout a cut-off command left half-way (see git_cut_off), and hold
// the lock of the artifact whose branch ("artifact/{id}") the rebase rebases, or is checked out,
// throughout: refused at once while another command of it holds that (JSON status
// "under_way").
HandlerResult handle_git_rebase_abort(const std::filesystem::path& repo_path, OutputFormat format);

// Stages the resolved work and continues the rebase under way, checking first that there is one
// (nothing is staged otherwise: "No rebase is currently in progress."). Completed:
// {"message":"Rebase completed.","status":"ok"}; stopped on new conflicts: {"message":"Rebase
// paused on conflicts again. Resolve and rerun.","status":"conflicts_detected"}, a success; Human
// and Raw: "Rebase completed." or "Conflicts detected during rebase. Resolve and rerun.".
HandlerResult handle_git_rebase_continue(const std::filesystem::path& repo_path,
                                         OutputFormat format);

}  // namespace tarvic::commands::git

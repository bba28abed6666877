// The refusals of the artifact git commands that stop before changing anything: a sentence in the
// human forms, and in JSON an object naming the artifact, its branch, the sentence and a status
// word that a program can act on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "commands/output.h"
#include "git/recovery/artifact_lock.h"
#include "git/workflow/commit.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::commands::git {

// "artifact/{id}": the artifact's branch.
std::string artifact_branch(std::string_view id);

// CliError::parse(message) for Human and Raw; for Json, CliError::json of {"artifact_id",
// "branch": "artifact/{id}", "count" (only when given), "message", "status"}.
CliError git_refusal(OutputFormat format, std::string_view artifact_id, std::string message,
                     std::string_view status, std::optional<std::size_t> count = std::nullopt);

// The text as one shell word: as it is when the shell takes it so, else in single quotes.
std::string shell_word(std::string_view text);

// How a command the refusals advise is started, so that it works when pasted where the refused
// one ran: "tarvic", or with the project folder the refused command was given `--project` for,
// "tarvic --project {folder}" (absolute, in single quotes when the shell would split or expand
// it).
std::string advised_program(const std::optional<std::filesystem::path>& project_dir);

// Refuses, changing nothing, when the artifact's worktree was never finished (an add cut off or
// still under way): a commit there would record every file it lacks as deleted.
Result<void, CliError> refuse_unfinished_worktree(const std::filesystem::path& code_root,
                                                  std::string_view artifact_id,
                                                  std::string_view program = "tarvic");

// Refuses with diff::unreadable_index_text ("Cannot {verb}: the index of {path} uses …", {path}
// as repo::shown_workdir gives it) while libgit2 cannot read the index of the checkout at the path
// (a linked worktree's own), which git reads: the command finds out before it marks, locks or
// changes anything. A path that opens no repository passes (the command meets that itself).
Result<void, CliError> refuse_unreadable_index(const std::filesystem::path& repo_path,
                                               std::string_view verb);
Result<void, CliError> refuse_unreadable_index(const ::tarvic::git::Repository& repository,
                                               std::string_view verb);

// Holds the artifact's lock (git::ArtifactLock) for `command`, for as long as the answer lives:
// the whole run of a command that changes the artifact's files or references. Refused at once
// (JSON status "under_way") while another command of the artifact holds it. An id the artifact-id
// check refuses, or a code root that opens no repository, takes none: the command meets that
// itself.
Result<std::optional<::tarvic::git::ArtifactLock>, CliError> hold_artifact(
    const std::filesystem::path& code_root, std::string_view artifact_id, std::string_view command,
    OutputFormat format);

// A failed artifact commit: the refusal above when the repository's state refused it (unmerged
// entries, a rebase under way), else a parse error with its text.
CliError commit_refusal(OutputFormat format, std::string_view artifact_id,
                        ::tarvic::git::commit::CommitFailure failure);

}  // namespace tarvic::commands::git

// The refusals of the artifact git commands that stop before changing anything: a sentence in the
// human forms, and in JSON an object naming the artifact, its branch, the sentence and a status
// word that a program can act on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "commands/output.h"
#include "git/commit.h"

namespace tarvic::commands::git {

// CliError::parse(message) for Human and Raw; for Json, CliError::json of {"artifact_id",
// "branch": "artifact/{id}", "count" (only when given), "message", "status"}.
CliError git_refusal(OutputFormat format, std::string_view artifact_id, std::string message,
                     std::string_view status, std::optional<std::size_t> count = std::nullopt);

// A failed artifact commit: the refusal above when the repository's state refused it (unmerged
// entries, a rebase under way), else a parse error with its text.
CliError commit_refusal(OutputFormat format, std::string_view artifact_id,
                        ::tarvic::git::commit::CommitFailure failure);

}  // namespace tarvic::commands::git

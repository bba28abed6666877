// The refusals of the artifact git commands in their two forms.
#include "commands/git_refusal.h"

#include <nlohmann/json.hpp>

#include "git/worktree_add.h"

namespace tarvic::commands::git {

CliError git_refusal(OutputFormat format, std::string_view artifact_id, std::string message,
                     std::string_view status, std::optional<std::size_t> count) {
    if (format != OutputFormat::Json) return CliError::parse(std::move(message));
    nlohmann::json value = {{"artifact_id", artifact_id},
                            {"branch", "artifact/" + std::string(artifact_id)},
                            {"message", std::move(message)},
                            {"status", status}};
    if (count) value["count"] = *count;
    return CliError::json(value);
}

Result<void, CliError> refuse_unfinished_worktree(const std::filesystem::path& code_root,
                                                  std::string_view artifact_id) {
    if (auto refusal = ::tarvic::git::worktree::unfinished_refusal(code_root, artifact_id)) {
        return err(CliError::parse(std::move(*refusal)));
    }
    return Ok{};
}

CliError commit_refusal(OutputFormat format, std::string_view artifact_id,
                        ::tarvic::git::commit::CommitFailure failure) {
    if (!failure.blocker) return CliError::parse(std::move(failure.text));
    return git_refusal(format, artifact_id, std::move(failure.text),
                       ::tarvic::git::staging::commit_blocker_status(*failure.blocker));
}

}  // namespace tarvic::commands::git

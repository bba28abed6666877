// The routes of the artifact git commands that read or change one artifact's branch in place:
// commit, log, discard and status. The artifact dispatch calls the overload a subcommand has.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "cli/route.h"
#include "cli/routes/artifact.h"
#include "commands/error.h"

namespace tarvic::cli {

// The current directory and the project's code root found from it (or from --project): where
// every artifact git command starts.
struct GitWhere {
    std::filesystem::path cwd;
    std::filesystem::path code_root;
};

Result<GitWhere, commands::CliError> git_where(const RouteContext& context);

RouteResult run_artifact_git(ArtifactCommands::Commit& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Log& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Discard& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Status& command, const RouteContext& context);

}  // namespace tarvic::cli

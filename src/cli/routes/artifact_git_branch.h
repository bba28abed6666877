// The routes of the artifact git commands that read or change one artifact's branch in place:
// commit, log, discard and status. The artifact dispatch calls the overload a subcommand has.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"
#include "cli/route.h"
#include "cli/routes/artifact.h"
#include "commands/context.h"
#include "commands/error.h"

namespace tarvic::cli {

// The current directory and the project's code root found from it (or from --project): where
// every artifact git command starts; and how a command the refusals advise is started, carrying
// the project folder when --project was given.
struct GitWhere {
    std::filesystem::path cwd;
    std::filesystem::path code_root;
    std::string program;
};

Result<GitWhere, commands::CliError> git_where(const RouteContext& context);
// GitWhere's program: "tarvic", with the project folder discovery found when --project was given.
std::string advised_program(const RouteContext& context, const commands::ProjectPaths& paths);

RouteResult run_artifact_git(ArtifactCommands::Commit& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Log& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Discard& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Status& command, const RouteContext& context);

}  // namespace tarvic::cli

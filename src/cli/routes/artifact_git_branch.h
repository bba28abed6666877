// The routes of the artifact git commands that read or change one artifact's branch in place:
// commit, log, discard and status. The artifact dispatch calls the overload a subcommand has.
#pragma once

#include "cli/route.h"
#include "cli/routes/artifact.h"

namespace tarvic::cli {

RouteResult run_artifact_git(ArtifactCommands::Commit& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Log& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Discard& command, const RouteContext& context);
RouteResult run_artifact_git(ArtifactCommands::Status& command, const RouteContext& context);

}  // namespace tarvic::cli

// Routes of `artifact commit|log|discard|status`: the current directory and the project's code
// root handed to the shared handlers; the text of log and status printed as returned (it ends
// where the report ends), that of commit and discard with a line feed.
#include "cli/routes/artifact_git_branch.h"

#include <filesystem>

#include "cli/routes/handler_output.h"
#include "commands/context.h"
#include "commands/git_artifact.h"
#include "commands/git_refusal.h"

namespace tarvic::cli {
namespace {

using A = ArtifactCommands;
namespace handlers = commands::git;

}  // namespace

// Takes project_dir from the discovered paths, not the text in context.project, which only decides
// whether a folder is passed at all.
std::string advised_program(const RouteContext& context, const commands::ProjectPaths& paths) {
    return commands::git::advised_program(context.project ? std::optional(paths.project_dir)
                                                          : std::nullopt);
}

// Gathers what the four routes below share. A failure in either lookup returns here, so no handler
// runs with half a location.
Result<GitWhere, commands::CliError> git_where(const RouteContext& context) {
    std::error_code error;
    // The error_code overload does not throw, so a current directory that was deleted or cannot be
    // read becomes an ordinary io error.
    std::filesystem::path cwd = std::filesystem::current_path(error);
    if (error) return err(commands::CliError::io(error.message()));
    commands::ProjectPaths paths = TRY(commands::discover(context.project, context.database));
    // Must come before the return below, which moves code_root out of paths.
    std::string program = advised_program(context, paths);
    return GitWhere{std::move(cwd), std::move(paths.code_root), std::move(program)};
}

RouteResult run_artifact_git(A::Commit& command, const RouteContext& context) {
    const GitWhere at = TRY(git_where(context));
    return print_handler_line(handlers::handle_commit(command.id, command.message, at.cwd,
                                                      at.code_root, context.output, at.program));
}

RouteResult run_artifact_git(A::Log& command, const RouteContext& context) {
    const GitWhere at = TRY(git_where(context));
    // Two separate enums are mapped here: BranchOnly maps to its namesake, and whatever else
    // LogMode holds becomes All.
    const handlers::HistoryMode mode = command.mode == LogMode::BranchOnly
                                           ? handlers::HistoryMode::BranchOnly
                                           : handlers::HistoryMode::All;
    // Unlike the other three handlers, this one is not given at.program.
    return print_handler_text(handlers::handle_log(command.id, command.branch, mode, command.limit,
                                                   command.file, at.cwd, at.code_root,
                                                   context.output));
}

RouteResult run_artifact_git(A::Discard& command, const RouteContext& context) {
    const GitWhere at = TRY(git_where(context));
    return print_handler_line(
        handlers::handle_discard(command.id, at.cwd, at.code_root, context.output, at.program));
}

RouteResult run_artifact_git(A::Status& command, const RouteContext& context) {
    const GitWhere at = TRY(git_where(context));
    // Printed without an added line feed, unlike commit and discard, so the handler's text must
    // carry its own ending.
    return print_handler_text(
        handlers::handle_status(command.id, at.cwd, at.code_root, context.output, at.program));
}

}  // namespace tarvic::cli

// The git workflow subcommands of `artifact` (commit, sync, pr, start-working, stop-working, log,
// discard, status) and the conversion of their matches.
#include <filesystem>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/routes/artifact.h"
#include "cli/routes/artifact_git_branch.h"
#include "cli/routes/handler_output.h"
#include "commands/context.h"
#include "commands/git_pr.h"
#include "commands/git_workflow.h"
#include "commands/stdio.h"
#include "daemon/credentials.h"
#include "git/workflow/context.h"

namespace tarvic::cli {

using args::Arg;
using args::Command;

namespace {

// Declares the git workflow subcommands of `artifact`, converts their matches into
// ArtifactCommands alternatives and runs four of them. The argument names in a grammar function
// are the keys by which artifact_git_from_matches takes the values out, so both change together.
// Each run_artifact_git overload first finds the directories it works on, then hands the values,
// the output format and the daemon's credential source to a handler and prints the line that comes
// back. Commit, Log, Discard and Status have a grammar and a conversion but no overload, which the
// dispatch answers with "not available yet".
constexpr std::string_view ID_FROM_BRANCH =
    "`id` is optional when run from inside the artifact's branch or its `.worktrees/<id>/` "
    "directory.";

// A short description and the long one made of it, with its closing full stop, and the `id`
// paragraph.
Command with_id_paragraph(Command command, const std::string& first_paragraph) {
    command.about(first_paragraph);
    // Adds the full stop itself, so the paragraph passed in must end without one, as the texts of
    // `commit` and `sync` do.
    command.long_about(first_paragraph + ".\n\n" + std::string(ID_FROM_BRANCH));
    return command;
}

}  // namespace

// The message is required here and optional in `sync`; the fields Commit::message and
// Sync::message differ in the same way, as do the take calls that fill them.
Command artifact_commit_command() {
    return with_id_paragraph(Command("commit"),
                             "Stage everything in the artifact's worktree and create a commit "
                             "with an `Artifact-Id:` trailer. Must be run on the matching "
                             "`artifact/<id>` branch \u2014 refuses otherwise")
        .arg(artifact_id_arg())
        .arg(Arg::option("message").short_name('m').required().help("Commit message. Required"));
}

Command artifact_sync_command() {
    return with_id_paragraph(Command("sync"),
                             "Stage + commit (if there are changes) + fetch + rebase + push the "
                             "artifact's branch. Force-pushes when the local branch was rewritten "
                             "(e.g. after a base-branch rebase)")
        .arg(artifact_id_arg())
        .arg(Arg::option("message").short_name('m').help(
            "Commit message for any pending local changes. When omitted, runs as pull-then-push "
            "only"));
}

// A group of its own with one subcommand, so its matches are nested one level deeper than those of
// its siblings. `base` has a default, which is why PrCommands::Create keeps it as a plain string
// while title and body are optional.
Command artifact_pr_command() {
    Command create("create");
    create
        .about(
            "Open a pull request from `artifact/<id>` into the base branch. Uses the OS-stored "
            "GitHub credential")
        .arg(artifact_id_arg())
        .arg(Arg::option("title").help(
            "Pull request title. When omitted, defaults to `<templateType>: <artifact title>` "
            "derived from the artifact"))
        .arg(Arg::option("body").help(
            "Pull request body (markdown). The `Artifact-Id:` git trailer is always appended so "
            "the daemon can associate the PR with the artifact"))
        .arg(Arg::option("base").default_value("main").help(
            "Base branch to merge into. Defaults to `main`"));
    return Command("pr")
        .about("Pull-request operations against the artifact's GitHub remote")
        .subcommand(std::move(create));
}

// Declares its own `id` instead of using artifact_id_arg(), which may be omitted; StartWorking::id
// is a plain string and is taken as required.
Command artifact_start_working_command() {
    return Command("start-working")
        .about(
            "Create the `artifact/<id>` branch and a worktree at `.worktrees/<id>/`. Run this once "
            "when you start work on an artifact; subsequent commit/sync/pr commands will operate "
            "on the worktree (and infer the artifact ID from it)")
        .arg(Arg::positional("id").required().help(
            "The artifact ID (e.g., TRV-abc123). Required \u2014 the worktree doesn't exist yet, "
            "so we can't infer"))
        .arg(Arg::option("base").help(
            "Base branch to fork from. Defaults to the repo's detected default branch "
            "(`origin/HEAD`, then well-known names)"))
        .arg(Arg::option("path").help(
            "Override the worktree parent directory. Defaults to `<code_root>/.worktrees/`"));
}

// Both flags are phrased as exceptions: with neither given, both are false and the worktree and
// the branch are both to be removed.
Command artifact_stop_working_command() {
    return Command("stop-working")
        .about(
            "Remove the artifact's worktree and delete its branch. Pass `--keep-branch` or "
            "`--keep-worktree` to skip either step. `id` is optional when run from inside the "
            "artifact's branch or its `.worktrees/<id>/` directory")
        .arg(artifact_id_arg())
        .arg(Arg::flag("keep_branch").help("Don't delete the local `artifact/<id>` branch"))
        .arg(Arg::flag("keep_worktree").help("Don't prune the worktree"));
}

// The `mode` parser yields a LogMode, not a string, and the conversion must take it as that type.
// The defaults "all" and 20 match the initial values in ArtifactCommands::Log.
Command artifact_log_command() {
    return Command("log")
        .about("List commits on the artifact's branch, with optional filters")
        .arg(Arg::positional("id").help(
            "The artifact ID (e.g., TRV-abc123). Inferred from branch / worktree path when "
            "omitted. Ignored when `--branch` is set"))
        .arg(Arg::option("branch").help(
            "Query a specific branch instead of `artifact/<id>`. Use this to inspect arbitrary "
            "branches without inferring an artifact"))
        .arg(Arg::option("mode")
                 .default_value("all")
                 .parser(args::from_fn(parse_log_mode))
                 .help("Which slice of history to return: `all` (full history) or `branch-only` "
                       "(only commits ahead of base)"))
        .arg(Arg::option("limit")
                 .default_value("20")
                 .parser(args::unsigned_integer())
                 .help("Maximum number of commits to return. `0` = unlimited"))
        .arg(Arg::option("file").help("Filter to commits that touched this file"));
}

Command artifact_discard_command() {
    return Command("discard")
        .about(
            "Discard uncommitted changes in the artifact's worktree (`git reset --hard` + clean "
            "untracked). Destructive. `id` is optional when run from inside the artifact's branch "
            "or `.worktrees/<id>/` directory")
        .arg(artifact_id_arg());
}

Command artifact_status_command() {
    return Command("status")
        .about(
            "Show a one-shot summary of the artifact's git state \u2014 branch, worktree, "
            "ahead/behind counts, uncommitted changes, stash, rebase-in-progress, "
            "would-conflict-with-base, last commit. `id` is optional via the inference chain")
        .arg(artifact_id_arg());
}

// Tells the subcommands apart by name and takes each argument under the name its grammar gave it.
// Optional arguments come out empty when omitted, while a failing take_required returns its error
// at once and no partly filled value escapes.
Result<ArtifactCommands, std::string> artifact_git_from_matches(const std::string& name,
                                                                args::Matches& m) {
    using S = std::string;
    using A = ArtifactCommands;
    if (name == "commit") {
        return A{A::Commit{m.take_optional<S>("id"), TRY(m.take_required<S>("message"))}};
    }
    if (name == "sync") return A{A::Sync{m.take_optional<S>("id"), m.take_optional<S>("message")}};
    if (name == "pr") {
        // For `artifact pr create` the outer matches hold just the word "create"; the title, body,
        // base and id lie in the inner matches `pm`, so reading them from `m` would miss them.
        auto [sub, pm] = TRY(m.take_subcommand());
        if (sub != "create") return err(args::Matches::unrecognized_subcommand(sub));
        PrCommands::Create create{pm.take_optional<S>("id"), pm.take_optional<S>("title"),
                                  pm.take_optional<S>("body"), TRY(pm.take_required<S>("base"))};
        // Wrapped twice, since Pr holds a PrCommands whose variant holds the Create;
        // run_artifact_git for Pr unwraps it in the same order.
        return A{A::Pr{PrCommands{std::move(create)}}};
    }
    if (name == "start-working") {
        return A{A::StartWorking{TRY(m.take_required<S>("id")), m.take_optional<S>("base"),
                                 m.take_optional<S>("path")}};
    }
    if (name == "stop-working") {
        return A{A::StopWorking{m.take_optional<S>("id"), TRY(m.take_required<bool>("keep_branch")),
                                TRY(m.take_required<bool>("keep_worktree"))}};
    }
    if (name == "log") {
        A::Log log{m.take_optional<S>("id"), m.take_optional<S>("branch"),
                   TRY(m.take_required<LogMode>("mode")),
                   TRY(m.take_required<std::size_t>("limit")), m.take_optional<S>("file")};
        return A{std::move(log)};
    }
    if (name == "discard") return A{A::Discard{m.take_optional<S>("id")}};
    if (name == "status") return A{A::Status{m.take_optional<S>("id")}};
    // Also the end of the line for ArtifactCommands::from_arg_matches_mut, which forwards each
    // name it does not know itself.
    return err(args::Matches::unrecognized_subcommand(name));
}

namespace {

using A = ArtifactCommands;
namespace handlers = commands::git;

}  // namespace

// Passes the id on as it was given, possibly empty, along with the working directory and the code
// root, and leaves its resolution to the handler. If git_where fails, the route ends before the
// handler is called.
RouteResult run_artifact_git(A::Sync& command, const RouteContext& context) {
    const GitWhere at = TRY(git_where(context));
    return print_handler_line(
        handlers::handle_sync(command.id, command.message, at.cwd, at.code_root, context.output,
                              daemon::daemon_credential_source(), at.program));
}

RouteResult run_artifact_git(A::StartWorking& command, const RouteContext& context) {
    // The id is required here: the working directory is never read.
    const commands::ProjectPaths paths = TRY(commands::discover(context.project, context.database));
    // Gets the code root from the discovered paths and no working directory, unlike the handlers
    // for sync and stop-working.
    return print_handler_line(handlers::handle_start_working(
        command.id, command.base, command.path, paths.code_root, context.output,
        daemon::daemon_credential_source(), advised_program(context, paths)));
}

RouteResult run_artifact_git(A::StopWorking& command, const RouteContext& context) {
    const GitWhere at = TRY(git_where(context));
    // The two keep flags are adjacent booleans, branch first and worktree second; exchanging them
    // would compile and keep the wrong one.
    return print_handler_line(handlers::handle_stop_working(
        command.id, command.keep_branch, command.keep_worktree, at.cwd, at.code_root,
        context.output, daemon::daemon_credential_source(), at.program));
}

// Resolves the id here, unlike sync and stop-working, because the handler takes a definite id.
// That happens before the store is loaded, so an id that cannot be resolved is reported first. The
// dispatch hands over just the RouteContext, not its own store, hence the load below.
RouteResult run_artifact_git(A::Pr& command, const RouteContext& context) {
    // Cannot throw while Create is the sole alternative of PrCommands::kind; a second `pr`
    // subcommand would need a visit or a test here.
    const auto& create = std::get<PrCommands::Create>(command.command.kind);
    const GitWhere at = TRY(git_where(context));
    auto id = git::context::resolve_artifact_id(create.id, at.cwd, at.code_root);
    // Turned into the same kind of error that resolve_target gives, so a failed id reads alike
    // across the `artifact` subcommands that resolve it in their route.
    if (!id.ok()) return err(RouteError(commands::CliError::parse(id.error().message())));
    const auto store = TRY(commands::load_provider(context.project, context.database));
    return print_handler_line(handlers::handle_artifact_pr_create(
        *id, create.title, create.body, create.base, store, at.code_root, context.output,
        daemon::daemon_credential_source()));
}

}  // namespace tarvic::cli

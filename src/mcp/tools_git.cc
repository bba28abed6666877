// The git tools: thin adapters over the repository and artifact git commands with JSON output,
// and the push of a repository's current branch, whose answers name the agent's next step. A
// commit, a sync and a created pull request are announced afterwards.
#include <variant>

#include "base/json.h"
#include "commands/git_artifact.h"
#include "commands/git_pr.h"
#include "commands/git_repository.h"
#include "commands/git_workflow.h"
#include "daemon/credentials.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/push.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace tarvic::mcp::tools {
namespace {

namespace handlers = commands::git;
namespace tg = ::tarvic::git;
using commands::CliError;
using commands::OutputFormat;

// The one remote both push paths of git_push use.
constexpr std::string_view ORIGIN = "origin";
// Goes with the status "behind", where the branch only lacks commits the remote has.
constexpr std::string_view BEHIND_HINT =
    "Remote has new commits. Run `artifact_sync` to pull (and push if you have local commits).";
// Goes with the status "diverged", where both sides have commits the other lacks, so the local
// ones must be rebased before a push.
constexpr std::string_view DIVERGED_HINT =
    "Branch has diverged. Run `artifact_sync` to rebase onto origin, then push.";

// Publishes `action` for the artifact the result text names; the text is returned either way.
ToolOutcome publish_artifact(const TarvicServer& server, std::string_view action,
                             std::string text) {
    // The artifact may have been chosen by the handler, so its id is taken from the result text
    // rather than from the parameters. When the text names none, the notification is skipped and
    // the result is still a success.
    if (auto id = parse_resolved_artifact_id(text))
        server.spawn_publish("artifact", action, *id, id);
    return text;
}

// Gives plain error text the form of a tool error, for failures in git_push that do not come
// through a command handler.
ToolOutcome parse_failure(std::string text) {
    return err(cli_error_to_tool_error(CliError::parse(std::move(text))));
}

// A git lock file in the way is named in a sentence of its own, as the other commands name it.
ToolOutcome push_failed(const tg::GitRemoteError& error) {
    // Both tests are needed: the text is searched for a held lock only when the error has no kind
    // of its own. Every other error takes the "Push failed: " form below.
    if (error.kind() == tg::GitRemoteError::Kind::Unknown &&
        tg::lock_files::is_held_text(error.message())) {
        return parse_failure(error.message());
    }
    return parse_failure("Push failed: " + error.debug_form());
}

// The answer to a push the divergence check decided.
std::string push_outcome_json(const tg::PushOutcome& outcome) {
    // Each answer below adds its keys in alphabetical order, as does the forced answer built in
    // git_push; a new key fits in at its sorted place.
    json::ObjectWriter w;
    if (const auto* pushed = std::get_if<tg::PushPushed>(&outcome)) {
        w.text("branch", pushed->branch).boolean("force", pushed->forced);
        // The key `rewrite` appears only when the policy forced the push. A plain push gives
        // branch, force false and status; a forced one gives branch, force true, rewrite true and
        // status.
        if (pushed->forced) w.boolean("rewrite", true);
        return w.text("status", "ok").finish();
    }
    // Nothing to push counts as success, so the status is "ok" and the message tells it apart from
    // a real push.
    if (const auto* current = std::get_if<tg::PushUpToDate>(&outcome)) {
        return w.text("branch", current->branch)
            .text("message", "Already up to date")
            .text("status", "ok")
            .finish();
    }
    // std::get throws on any other alternative, so a caller must deal with
    // PushNeedsForcePushConfirmation before it calls this function.
    const auto& refused = std::get<tg::PushRefused>(outcome);
    // A refusal is returned as a normal result, not as a tool error, so the agent can read the
    // counts and the hint. A branch that is only behind reports no `ahead` count.
    if (refused.reason.kind == tg::PushRefusal::Kind::Behind) {
        return w.unsigned_integer("behind", refused.reason.behind)
            .text("branch", refused.branch)
            .text("hint", BEHIND_HINT)
            .text("status", "behind")
            .finish();
    }
    // Any refusal that is not Behind ends here. With 2 local and 3 remote commits the answer has
    // ahead 2, behind 3 and status "diverged".
    return w.unsigned_integer("ahead", refused.reason.ahead)
        .unsigned_integer("behind", refused.reason.behind)
        .text("branch", refused.branch)
        .text("hint", DIVERGED_HINT)
        .text("status", "diverged")
        .finish();
}

}  // namespace

ToolOutcome artifact_commit(const TarvicServer& server, const Params& params) {
    const auto [cwd, code_root] = TRY(server.cwd_and_code_root());
    // `message` is required here, while `artifact_id` is passed on unresolved and may be empty. A
    // failed commit returns from this TRY and is not announced.
    std::string text = TRY(from_handler(handlers::handle_commit(
        params.text("artifact_id"), *params.text("message"), cwd, code_root, OutputFormat::Json)));
    return publish_artifact(server, "committed", std::move(text));
}

ToolOutcome artifact_status(const TarvicServer& server, const Params& params) {
    const auto [cwd, code_root] = TRY(server.cwd_and_code_root());
    return from_handler(
        handlers::handle_status(params.text("artifact_id"), cwd, code_root, OutputFormat::Json));
}

ToolOutcome git_status(const TarvicServer& server, const Params& params) {
    // A missing `repo_path` is left to the server to resolve; the other repository tools below
    // start in the same way.
    const auto repo = TRY(server.resolve_repo_path(params.text("repo_path")));
    return from_handler(handlers::handle_git_status(repo, OutputFormat::Json));
}

ToolOutcome git_diff(const TarvicServer& server, const Params& params) {
    const auto repo = TRY(server.resolve_repo_path(params.text("repo_path")));
    // `base`, `head` and `file_path` are all optional and reach the handler as given, so the
    // handler decides what an absent one means.
    return from_handler(handlers::handle_git_diff(repo, params.text("base"), params.text("head"),
                                                  params.text("file_path"), OutputFormat::Json));
}

ToolOutcome git_rebase_continue(const TarvicServer& server, const Params& params) {
    const auto repo = TRY(server.resolve_repo_path(params.text("repo_path")));
    return from_handler(handlers::handle_git_rebase_continue(repo, OutputFormat::Json));
}

ToolOutcome git_rebase_abort(const TarvicServer& server, const Params& params) {
    const auto repo = TRY(server.resolve_repo_path(params.text("repo_path")));
    return from_handler(handlers::handle_git_rebase_abort(repo, OutputFormat::Json));
}

ToolOutcome artifact_sync(const TarvicServer& server, const Params& params) {
    const auto [cwd, code_root] = TRY(server.cwd_and_code_root());
    // Unlike in artifact_commit, `message` may be absent here and is passed on as an optional.
    std::string text = TRY(from_handler(handlers::handle_sync(
        params.text("artifact_id"), params.text("message"), cwd, code_root, OutputFormat::Json,
        daemon::daemon_credential_source(), "tarvic", handlers::KeptNamed::InKept)));
    return publish_artifact(server, "synced", std::move(text));
}

// Pushes the current branch in one of two ways: directly when `force` is set, otherwise through
// the policy that checks for divergence first. Failures before the push are reported in their own
// words, failures of the push through push_failed.
ToolOutcome git_push(const TarvicServer& server, const Params& params) {
    const auto repo_path = TRY(server.resolve_repo_path(params.text("repo_path")));
    // The token is moved into the push below. Only one of the two pushes can run, because the
    // forced path always returns, so it is never used after the move.
    auto token = handlers::get_credential(repo_path, daemon::daemon_credential_source());
    auto repository = tg::repo::open_repository(repo_path);
    if (!repository.ok()) return parse_failure(std::move(repository).error());
    auto branch = tg::repo::get_current_branch_name(*repository);
    if (!branch.ok()) return parse_failure(std::move(branch).error());
    // This path builds its own answer, which has no `rewrite` key, unlike the answer to a push
    // that the policy forced.
    if (params.flag("force")) {
        // On request: no divergence or uncommitted-work check, the lease still holds.
        auto pushed =
            tg::push::push(*repository, ORIGIN, *branch, tg::Force::Yes, std::move(token));
        if (!pushed.ok()) return push_failed(pushed.error());
        return json::ObjectWriter()
            .text("branch", *branch)
            .boolean("force", true)
            .text("status", "ok")
            .finish();
    }
    // This call takes the path rather than the repository opened above, which here served only to
    // name the branch.
    auto outcome = tg::push::push_with_policy(repo_path, ORIGIN, *branch, tg::ForcePushPolicy::Auto,
                                              std::move(token));
    if (!outcome.ok()) return push_failed(outcome.error());
    // This test must stay ahead of push_outcome_json, whose last std::get would throw on this
    // alternative.
    if (std::holds_alternative<tg::PushNeedsForcePushConfirmation>(*outcome)) {
        // The Auto policy pushes a rewritten branch itself; this answer would be a fault.
        return parse_failure("Push failed: the rewritten branch was not pushed");
    }
    return push_outcome_json(*outcome);
}

ToolOutcome artifact_pr_create(const TarvicServer& server, const Params& params) {
    const auto [cwd, code_root] = TRY(server.cwd_and_code_root());
    // The static form takes the paths already found above, so the id is resolved against the same
    // code root that the pull request handler gets.
    const std::string id =
        TRY(TarvicServer::resolve_artifact_id_at(params.text("artifact_id"), cwd, code_root));
    const auto store = TRY(server.load_project_provider());
    // Title, body and base are optional and passed on as they come; only the artifact has to be
    // settled beforehand.
    std::string text = TRY(from_handler(handlers::handle_artifact_pr_create(
        id, params.text("title"), params.text("body"), params.text("base"), store, code_root,
        OutputFormat::Json, daemon::daemon_credential_source())));
    return publish_artifact(server, "pr_created", std::move(text));
}

}  // namespace tarvic::mcp::tools

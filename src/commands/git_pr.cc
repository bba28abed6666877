// Pull-request creation for an artifact on top of the git layer's checks and the GitHub provider.
#include "commands/git_pr.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "commands/git_workflow.h"
#include "core/provider.h"
#include "git/trailer.h"
#include "git/workflow/context.h"
#include "git/workflow/pr_for_artifact.h"

namespace tarvic::commands::git {
namespace {

namespace pr = ::tarvic::git::pr_for_artifact;
using nlohmann::json;

// Sent as the "hint" of the needs_push answer, beside the count of unpushed commits, so the reader
// gets the next step along with the state that blocked the request.
constexpr std::string_view NEEDS_PUSH_HINT =
    "Push the branch first. Use `artifact_sync` (commit + rebase + push pipeline) or `git_push`, "
    "then retry `artifact_pr_create`.";
constexpr std::string_view BEHIND_PARENT_HINT =
    "Restack onto the parent's tip first (the stack/git panel's Restack action, or "
    "`artifact_sync`), then retry `artifact_pr_create`. Opening the PR while behind balloons its "
    "diff with the parent's commits.";

// The failure as the error an agent reads.
CliError failure_error(const pr::CreatePrFailureKind& failure, const std::string& artifact_id,
                       const std::string& branch) {
    // The failures a caller can act on by status (needs_push, behind_parent, failed) become JSON
    // objects, while the missing remote, foreign URL, missing credential and damaged cases become
    // plain parse errors. The output format is not passed in, so a run in human form gets the same
    // JSON for these.
    if (const auto* push = std::get_if<pr::NeedsPush>(&failure)) {
        return CliError::json(json{{"artifact_id", artifact_id},
                                   {"branch", branch},
                                   {"hint", NEEDS_PUSH_HINT},
                                   {"status", "needs_push"},
                                   {"unpushed_count", push->unpushed}});
    }
    if (const auto* behind = std::get_if<pr::BehindParent>(&failure)) {
        return CliError::json(json{{"artifact_id", artifact_id},
                                   {"behind", behind->behind},
                                   {"branch", branch},
                                   {"hint", BEHIND_PARENT_HINT},
                                   {"parent", behind->parent},
                                   {"status", "behind_parent"}});
    }
    if (std::holds_alternative<pr::NoOriginRemote>(failure)) {
        return CliError::parse("No `origin` remote configured.");
    }
    if (const auto* other = std::get_if<pr::NotGitHubRemote>(&failure)) {
        return CliError::parse("`origin` URL is not a recognized GitHub URL: " + other->url);
    }
    if (std::holds_alternative<pr::NoCredential>(failure)) {
        return CliError::parse(
            "No GitHub credential available. Run `tarvic git auth login` or sign in with the "
            "desktop app.");
    }
    if (const auto* damaged = std::get_if<pr::Damaged>(&failure)) {
        return CliError::parse(damaged->text);
    }
    // Whatever the tests above did not match must be Failed: std::get throws
    // std::bad_variant_access otherwise, so a new alternative of the variant needs its own branch
    // before this line.
    const auto& failed = std::get<pr::Failed>(failure);
    // "fallback_url" stays in the object as null when there is no URL, so a reader can rely on the
    // key being there.
    return CliError::json(
        json{{"artifact_id", artifact_id},
             {"fallback_url", failed.fallback_url ? json(*failed.fallback_url) : json(nullptr)},
             {"message", failed.message},
             {"status", "failed"}});
}

}  // namespace

// Type "bug" and title "Fix login" give "bug: Fix login"; with an absent or empty type the result
// is "Fix login", without a stray colon.
std::string pr_title_for_artifact(const Artifact& artifact) {
    if (artifact.type && !artifact.type->empty()) return *artifact.type + ": " + artifact.title;
    return artifact.title;
}

// The body is the trailer line alone, built from the same key constant the trailer code declares,
// so the two spellings cannot drift apart.
std::string pr_body_for_artifact(const std::string& artifact_id) {
    return std::string(::tarvic::git::trailer::KEY) + ": " + artifact_id;
}

std::string append_to_body(const std::string& body, const std::string& artifact_id) {
    return ::tarvic::git::trailer::append_artifact_id_trailer(body, artifact_id);
}

// The artifact is loaded even when both title and body are given, so an unknown id fails here
// whatever the caller passed.
Result<std::pair<std::string, std::string>, CliError> form_pr_title_and_body(
    const std::string& artifact_id, const std::optional<std::string>& title,
    const std::optional<std::string>& body, const ProjectProvider& store) {
    const auto artifact = store.load_artifact(artifact_id);
    if (!artifact) return err(CliError::artifact_not_found(artifact_id));
    // An empty title or body counts as not given and falls back to the artifact's own. A given
    // title is used unchanged, but a given body still goes through the trailer step, so the
    // artifact's id is not lost with custom text.
    std::string pr_title = title && !title->empty() ? *title : pr_title_for_artifact(*artifact);
    std::string pr_body = body && !body->empty() ? append_to_body(*body, artifact_id)
                                                 : pr_body_for_artifact(artifact_id);
    return std::make_pair(std::move(pr_title), std::move(pr_body));
}

// Takes title and body as final: no fallback and no trailer are applied here. A caller that wants
// them goes through form_pr_title_and_body first, as handle_artifact_pr_create does.
HandlerResult handle_pr_create(const std::optional<std::string>& base,
                               const std::string& artifact_id, const std::string& title,
                               const std::string& body, const std::filesystem::path& code_root,
                               OutputFormat format, const CredentialSource& daemon) {
    // For TRV-abc123 the head is artifact/TRV-abc123; the same string is reported as "branch" on
    // failure and "head" on success.
    const std::string branch = "artifact/" + artifact_id;
    const std::filesystem::path repo_path =
        ::tarvic::git::context::worktree_path_for(code_root, artifact_id);
    // The default applies when no base is given; an empty string is a value and is passed on as it
    // is.
    const std::string base_branch = base.value_or("main");
    auto token = get_credential(repo_path, daemon);
    auto outcome =
        pr::create_pr_for_artifact(repo_path, branch, base_branch, title, body, std::move(token));
    // Failures return before the format is looked at; the format shapes the success answer alone.
    if (auto* failure = std::get_if<pr::CreatePrFailureKind>(&outcome)) {
        return err(failure_error(*failure, artifact_id, branch));
    }
    const auto& created = std::get<pr::CreatePrSuccess>(outcome);
    if (format == OutputFormat::Json) {
        return ::tarvic::json::dump(nlohmann::json{{"artifact_id", artifact_id},
                                                   {"base", base_branch},
                                                   {"head", branch},
                                                   {"owner", created.owner},
                                                   {"repo", created.repo},
                                                   {"status", "ok"},
                                                   {"url", created.url}});
    }
    return "Created pull request: " + created.url;
}

HandlerResult handle_artifact_pr_create(const std::string& artifact_id,
                                        const std::optional<std::string>& title,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::string>& base,
                                        const ProjectProvider& store,
                                        const std::filesystem::path& code_root, OutputFormat format,
                                        const CredentialSource& daemon) {
    // TRY returns the error of an unknown artifact at once, before a credential is looked up or a
    // pull request attempted.
    const auto [pr_title, pr_body] = TRY(form_pr_title_and_body(artifact_id, title, body, store));
    return handle_pr_create(base, artifact_id, pr_title, pr_body, code_root, format, daemon);
}

}  // namespace tarvic::commands::git

// The pull-request checks on the branch counts, and the creation through the
// GitHub provider.
#include "git/workflow/pr_for_artifact.h"

#include "git/fetch/auth.h"
#include "git/fetch/remote.h"
#include "git/github/provider.h"
#include "git/objects/damage_watch.h"
#include "git/queries/branch.h"
#include "git/repo.h"

namespace tarvic::git::pr_for_artifact {
namespace {

// Decides whether a pull request may be asked for and, if so, has the GitHub provider create it.
// The local checks come first, on one set of counts, then the origin remote, its owner and
// repository, and the token; the first obstacle returns its own outcome, so the provider is called
// only after them. The helper counts() opens the repository on each call and turns failures into
// none, which its callers read in different ways.
constexpr std::string_view ARTIFACT_PREFIX = "artifact/";

std::optional<branch::BranchCounts> counts(const std::filesystem::path& repo_path,
                                           std::string_view branch, std::string_view base) {
    auto repository = repo::open(repo_path);
    if (!repository.ok()) return std::nullopt;
    auto counted = branch::branch_counts(*repository, branch, base, std::nullopt);
    if (!counted.ok()) return std::nullopt;
    return *counted;
}

// The credential looked up is the one for GitHub's host, so a URL of another host must end here
// with none.
std::optional<std::string> local_token(const std::string& url) {
    auto remote = GitRemote::from_url(url);
    if (!remote.ok() || !remote->is_github) return std::nullopt;
    return auth::get_credential_for_host(auth::GITHUB_HOST);
}

}  // namespace

std::uint64_t count_unpushed(const std::filesystem::path& repo_path, std::string_view branch,
                             std::string_view base) {
    const auto counted = counts(repo_path, branch, base);
    // Zero means either nothing to push or a failed read; a caller that must tell them apart needs
    // counts() itself.
    return counted ? counted->unpushed_commit_count : 0;
}

std::optional<std::uint64_t> behind_parent_count(const std::filesystem::path& repo_path,
                                                 std::string_view branch, std::string_view parent) {
    // The parent takes the place of the base, so "behind base" in the result reads as "behind
    // parent".
    const auto counted = counts(repo_path, branch, parent);
    if (!counted) return std::nullopt;
    return counted->commits_behind_base;
}

CreatePrOutcome create_pr_for_artifact(const std::filesystem::path& repo_path,
                                       std::string_view branch, std::string_view base,
                                       const std::string& title, const std::string& body,
                                       std::optional<std::string> token) {
    {
        // Both checks read the same counts, which fall back to none where a read fails; counts
        // that met a damaged object must not let the request go out.
        const DamageWatch watch;
        const auto counted = counts(repo_path, branch, base);
        // Asked before the counts are used: a damaged read can leave them empty, and both tests
        // below would then be skipped.
        if (auto damaged = watch.text()) return Damaged{std::move(*damaged)};
        if (counted && counted->unpushed_commit_count > 0) {
            return NeedsPush{counted->unpushed_commit_count};
        }
        // Being behind matters only for a parent artifact: 3 commits behind "artifact/TRV-1" give
        // BehindParent with 3, while 3 behind "main" go on.
        const bool parent_is_artifact =
            base.size() > ARTIFACT_PREFIX.size() && base.starts_with(ARTIFACT_PREFIX);
        if (parent_is_artifact && counted && counted->commits_behind_base > 0) {
            return BehindParent{std::string(base), counted->commits_behind_base};
        }
    }
    const auto remote = remote::get_current_remote(repo_path);
    if (!remote) return NoOriginRemote{};
    const auto owner_repo = provider::parse_github_owner_repo(remote->url);
    if (!owner_repo) return NotGitHubRemote{remote->url};
    // The caller's token has precedence; the local lookup runs only when none was passed.
    if (!token) token = local_token(remote->url);
    if (!token) return NoCredential{};
    const auto github = provider::get_provider(provider::GitProviderName::GitHub);
    auto created = github->create_pull_request(*token, owner_repo->first, owner_repo->second, title,
                                               body, std::string(branch), std::string(base), false);
    if (!created.ok()) {
        // The provider's fallback URL, when there is one, travels with the message to the caller.
        return Failed{created.error().message, created.error().fallback_url};
    }
    return CreatePrSuccess{std::move(created).value(), owner_repo->first, owner_repo->second};
}

}  // namespace tarvic::git::pr_for_artifact

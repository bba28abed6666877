// Opening a GitHub pull request from an artifact's branch: the checks that refuse a branch not
// fully pushed or behind its parent artifact branch, origin's owner and repository, the token,
// and the provider's creation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarvic::git::pr_for_artifact {

struct CreatePrSuccess {
    std::string url;
    std::string owner;
    std::string repo;
};

struct NeedsPush {
    std::uint64_t unpushed = 0;
};
struct BehindParent {
    std::string parent;
    std::uint64_t behind = 0;
};
struct NoOriginRemote {};
struct NotGitHubRemote {
    std::string url;
};
struct NoCredential {};
struct Failed {
    std::string message;
    std::optional<std::string> fallback_url;
};
// A check met a damaged object: its error's text. No pull request is asked for.
struct Damaged {
    std::string text;
};
using CreatePrFailureKind = std::variant<NeedsPush, BehindParent, NoOriginRemote, NotGitHubRemote,
                                         NoCredential, Failed, Damaged>;

using CreatePrOutcome = std::variant<CreatePrSuccess, CreatePrFailureKind>;

// Commits of the branch on neither origin's copy nor the base (all its commits since the merge
// base when origin has no copy); 0 on any failure.
std::uint64_t count_unpushed(const std::filesystem::path& repo_path, std::string_view branch,
                             std::string_view base);

// Commits of the parent branch that the branch lacks; none on any failure.
std::optional<std::uint64_t> behind_parent_count(const std::filesystem::path& repo_path,
                                                 std::string_view branch, std::string_view parent);

// The checks in order (unpushed, parent for an "artifact/" base, origin, its GitHub owner and
// repository, the token: `token` else GITHUB_TOKEN or the keychain for a github.com origin), then
// the provider's creation. Blocks until GitHub answers.
CreatePrOutcome create_pr_for_artifact(const std::filesystem::path& repo_path,
                                       std::string_view branch, std::string_view base,
                                       const std::string& title, const std::string& body,
                                       std::optional<std::string> token);

}  // namespace tarvic::git::pr_for_artifact

// The remote "origin": whether a remote exists, origin's URL and host, the classification of a
// remote URL, and fetching one branch from origin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/types/project/config.h"
#include "git/errors.h"

namespace tarvic::git {

class Repository;

// A remote URL classified.
struct GitRemote {
    std::string url;
    // The URL's host is exactly the GitHub host (no port, no sub-domain).
    bool is_github = false;
    config::RemoteType kind = config::RemoteType::Https;

    // Fails with "Unrecognized remote URL scheme: {}" for a URL of no known form.
    static Result<GitRemote, std::string> from_url(std::string_view url);

    friend bool operator==(const GitRemote&, const GitRemote&) = default;
};

}  // namespace tarvic::git

namespace tarvic::git::remote {

inline constexpr std::string_view ORIGIN = "origin";

bool has_remote(const Repository& repository, std::string_view name);

// Fetches one branch from origin into its remote-tracking branch (fetch::fetch_branch), offering
// the token through the credentials callback; failures classified.
Result<void, GitRemoteError> fetch_branch(const Repository& repository, std::string_view branch,
                                          std::optional<std::string> token);
inline Result<void, GitRemoteError> fetch_base_branch(const Repository& repository,
                                                      std::string_view branch,
                                                      std::optional<std::string> token) {
    return fetch_branch(repository, branch, std::move(token));
}

// Origin's URL as configured (before any url.<base>.insteadOf rewriting, which fetches and pushes
// still follow) with the name "origin"; none when the repository does not open, has no origin, or
// its URL is missing or not UTF-8.
std::optional<config::GitRemoteConfig> get_current_remote(const std::filesystem::path& repo_path);

// The GitHub host when origin's URL is of a known form and its host is exactly that host.
std::optional<std::string> provider_host_for_repo(const std::filesystem::path& repo_path);

}  // namespace tarvic::git::remote

// Origin lookups and the URL classification.
#include "git/fetch/remote.h"

#include <git2.h>

#include "base/unicode.h"
#include "git/fetch/auth.h"
#include "git/fetch/fetch.h"
#include "git/repo.h"

namespace tarvic::git {

// A URL of no recognized form leaves at TRY with its error before the host is looked at. One whose
// form is known but from which no host can be extracted still succeeds, with `is_github` false.
Result<GitRemote, std::string> GitRemote::from_url(std::string_view url) {
    const config::RemoteType kind = TRY(config::detect_remote_type_from_url(url));
    const auto host = auth::extract_host_from_url(url);
    return GitRemote{std::string(url), host && *host == auth::GITHUB_HOST, kind};
}

}  // namespace tarvic::git

namespace tarvic::git::remote {

bool has_remote(const Repository& repository, std::string_view name) {
    const std::string remote_name(name);
    git_remote* raw = nullptr;
    // Each negative code reads as "no remote", a name libgit2 refuses as much as one that is not
    // configured, so false does not tell which it was.
    if (git_remote_lookup(&raw, repository.get(), remote_name.c_str()) < 0) return false;
    const RemotePtr found(raw);
    return true;
}

Result<void, GitRemoteError> fetch_branch(const Repository& repository, std::string_view branch,
                                          std::optional<std::string> token) {
    return fetch::fetch_branch(repository, ORIGIN, branch, std::move(token));
}

std::optional<config::GitRemoteConfig> get_current_remote(const std::filesystem::path& repo_path) {
    auto repository = repo::open(repo_path);
    if (!repository.ok()) return std::nullopt;
    git_remote* raw = nullptr;
    // This lookup only proves that origin exists; the URL is read from the configuration below,
    // under the key "remote.origin.url".
    if (git_remote_lookup(&raw, repository->get(), std::string(ORIGIN).c_str()) < 0)
        return std::nullopt;
    const RemotePtr origin(raw);
    // The remote's own URL reads as rewritten by url.<base>.insteadOf; the owner and the host
    // are those of the URL as configured.
    git_config* config_raw = nullptr;
    if (git_repository_config_snapshot(&config_raw, repository->get()) < 0) return std::nullopt;
    const ConfigPtr config(config_raw);
    git_buf url = GIT_BUF_INIT;
    const std::string name = "remote." + std::string(ORIGIN) + ".url";
    if (git_config_get_string_buf(&url, config.get(), name.c_str()) < 0) return std::nullopt;
    // The buffer belongs to libgit2, so its text is copied out before the disposal. The UTF-8
    // check comes after both, and its early return leaves nothing to free.
    std::string text(url.ptr, url.size);
    git_buf_dispose(&url);
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    return config::GitRemoteConfig{std::string(ORIGIN), std::move(text)};
}

// Gives a host only where it equals GITHUB_HOST, so a caller gets that one value or none. The
// reason for none is dropped: no origin, an unknown URL form and another host look alike.
std::optional<std::string> provider_host_for_repo(const std::filesystem::path& repo_path) {
    const auto origin = get_current_remote(repo_path);
    if (!origin) return std::nullopt;
    if (!config::detect_remote_type_from_url(origin->url).ok()) return std::nullopt;
    const auto host = auth::extract_host_from_url(origin->url);
    if (!host || *host != auth::GITHUB_HOST) return std::nullopt;
    return host;
}

}  // namespace tarvic::git::remote

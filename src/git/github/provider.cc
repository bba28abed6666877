// Provider names, selection and the parser of GitHub remote URLs.
#include "git/github/provider.h"

#include "git/fetch/auth.h"
#include "git/github/github_provider.h"
#include "git/github/rest.h"

namespace tarvic::git::provider {

// The letters A to Z are folded by hand on a copy, so the locale plays no part, and the refusal
// quotes the text as it was typed: "GitLab" stays "GitLab" in the message.
Result<GitProviderName, std::string> provider_name_from_str(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "github") return GitProviderName::GitHub;
    return err("Unknown provider: " + std::string(text) + ". Supported providers: [\"github\"]");
}

std::string_view provider_name_text(GitProviderName) { return "github"; }

std::unique_ptr<GitProvider> get_provider(GitProviderName) {
    return std::make_unique<github::GitHubProvider>();
}

// Both accepted forms are reduced to the "owner/repo" part in path, and the clean-up and split
// below are shared. rfind with position 0 is a prefix test, and the comparison is case-sensitive.
std::optional<std::pair<std::string, std::string>> parse_github_owner_repo(std::string_view url) {
    const std::string host(auth::GITHUB_HOST);
    std::string_view path;
    constexpr std::string_view HTTPS = "https://";
    if (url.rfind(HTTPS, 0) == 0) {
        std::string_view rest = url.substr(HTTPS.size());
        if (const size_t at = rest.find('@'); at != std::string_view::npos) {
            rest.remove_prefix(at + 1);
        }
        // The slash belongs to the match: "github.com.example/o/r" begins with the host's letters
        // but is refused.
        if (rest.rfind(host + "/", 0) != 0) return std::nullopt;
        path = rest.substr(host.size() + 1);
    } else {
        const std::string prefix = "git@" + host + ":";
        if (url.rfind(prefix, 0) != 0) return std::nullopt;
        path = url.substr(prefix.size());
    }
    constexpr std::string_view GIT = ".git";
    // Runs until no suffix is left, so "tools.git.git" becomes "tools". It comes before the split,
    // so "octo/.git" shrinks to "octo/" and is then refused for its empty repository.
    while (path.size() >= GIT.size() && path.substr(path.size() - GIT.size()) == GIT) {
        path.remove_suffix(GIT.size());
    }
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string owner(path.substr(0, slash));
    std::string repo(path.substr(slash + 1));
    if (owner.empty() || repo.empty()) return std::nullopt;
    return std::make_pair(std::move(owner), std::move(repo));
}

}  // namespace tarvic::git::provider

namespace tarvic::git::github {

Result<RestClient, std::string> GitHubProvider::create_client(const std::string& token) {
    return RestClient::create(token);
}

std::string_view GitHubProvider::name() const { return "github"; }

std::string_view GitHubProvider::host() const { return auth::GITHUB_HOST; }

}  // namespace tarvic::git::github

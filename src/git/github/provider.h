// The git hosting service behind one interface, GitProvider, with its records; GitHub is the one
// implementation. Every network operation blocks the calling thread until GitHub answers, so a
// caller runs it where a wait is fine (a daemon connection's thread, a command's main body);
// concurrent calls share nothing. The token is an argument of each call and is kept by none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"

namespace tarvic::git::provider {

enum class GitProviderName { GitHub };

// "github" in any letter case; otherwise "Unknown provider: {}. Supported providers: [\"github\"]"
// with the text as received.
Result<GitProviderName, std::string> provider_name_from_str(std::string_view text);
std::string_view provider_name_text(GitProviderName name);

struct ProviderUserInfo {
    std::string login;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
};

enum class GitProviderOwnerType { User, Organization };

struct GitProviderOwner {
    std::string login;
    std::optional<std::string> avatar_url;
    GitProviderOwnerType owner_type = GitProviderOwnerType::User;
};

struct ProviderRepoInfo {
    std::string name;
    std::string full_name;
    std::string clone_url;
    std::optional<std::string> description;
    std::optional<std::string> updated_at;
    bool is_private = false;
};

struct ProjectCreationResult {
    std::string full_name;
    std::string clone_url;
    std::string ssh_url;
    std::string html_url;
    bool is_private = false;
};

enum class PullRequestState { Open, Closed, Merged };

struct PullRequestRef {
    std::string url;
    std::string title;
    std::optional<std::string> author;
    std::optional<std::string> author_avatar_url;
    std::string base_branch;
    std::string head_branch;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> closed_at;
    std::optional<std::string> merged_at;
    std::uint64_t number = 0;
    bool draft = false;
    PullRequestState state = PullRequestState::Open;
};

struct CreatePrError {
    std::string message;
    std::string fallback_url;
};

enum class MergeMethod { Squash, Merge, Rebase };

struct MergeOutcome {
    std::string sha;
    std::string message;
};

struct MergeError {
    enum class Kind {
        NotMergeable,
        ReviewRequired,
        ChecksFailing,
        AuthRequired,
        NotFound,
        Http,
        Other
    };
    Kind kind = Kind::Other;
    // AuthRequired: the provider ("github", or "github ({})" with the client's failure); the
    // others: the message.
    std::string text;
};

struct DeviceFlowStart {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};

struct DeviceFlowStatus {
    enum class Kind { Pending, Complete, Expired, Failed };
    Kind kind = Kind::Pending;
    // Failed: the reason.
    std::string message;
};

class GitProvider {
  public:
    virtual ~GitProvider() = default;

    virtual std::string_view name() const = 0;
    virtual std::string_view host() const = 0;
    virtual Result<ProviderUserInfo, std::string> get_authenticated_user(
        const std::string& token) const = 0;
    virtual Result<std::vector<GitProviderOwner>, std::string> list_owners(
        const std::string& token) const = 0;
    virtual Result<ProjectCreationResult, std::string> create_repository(
        const std::string& token, const std::string& owner, const std::string& name,
        const std::optional<std::string>& description, bool is_private) const = 0;
    virtual Result<bool, std::string> repository_exists(const std::string& token,
                                                        const std::string& owner,
                                                        const std::string& repo) const = 0;
    virtual Result<std::vector<ProviderRepoInfo>, std::string> list_repositories(
        const std::string& token, const std::string& owner) const = 0;
    virtual Result<bool, std::string> check_path_exists(const std::string& token,
                                                        const std::string& owner,
                                                        const std::string& repo,
                                                        const std::string& path) const = 0;
    virtual Result<std::vector<PullRequestRef>, std::string> get_pull_requests_for_branch(
        const std::string& token, const std::string& owner, const std::string& repo,
        const std::string& branch) const = 0;
    virtual Result<std::string, CreatePrError> create_pull_request(
        const std::string& token, const std::string& owner, const std::string& repo,
        const std::string& title, const std::string& body, const std::string& head,
        const std::string& base, bool draft) const = 0;
    virtual std::string pr_fallback_url(const std::string& owner, const std::string& repo,
                                        const std::string& head, const std::string& base,
                                        const std::string& title,
                                        const std::string& body) const = 0;
    virtual Result<MergeOutcome, MergeError> merge_pull_request(
        const std::string& token, const std::string& owner, const std::string& repo,
        std::uint64_t number, MergeMethod method, const std::optional<std::string>& commit_title,
        const std::optional<std::string>& commit_message) const = 0;
    virtual Result<std::string, std::string> get_pull_request_body(const std::string& token,
                                                                   const std::string& owner,
                                                                   const std::string& repo,
                                                                   std::uint64_t number) const = 0;
    virtual Result<std::string, std::string> update_pull_request(const std::string& token,
                                                                 const std::string& owner,
                                                                 const std::string& repo,
                                                                 std::uint64_t number,
                                                                 const std::string& body) const = 0;
    virtual bool supports_device_flow() const = 0;
    virtual Result<DeviceFlowStart, std::string> start_device_flow() const = 0;
    // Stores the token in the keychain on completion; every failure is a Failed status.
    virtual DeviceFlowStatus poll_device_flow(const std::string& device_code) const = 0;
};

// The provider of the name (it cannot fail).
std::unique_ptr<GitProvider> get_provider(GitProviderName name);

// Owner and repository of a GitHub remote URL ("https://[user@]github.com/o/r[.git]" or
// "git@github.com:o/r[.git]"); none for any other form. The repository keeps any further path.
std::optional<std::pair<std::string, std::string>> parse_github_owner_repo(std::string_view url);

}  // namespace tarvic::git::provider

// GitHubProvider: GitProvider on GitHub's REST API and device-flow sign-in. Stateless; each REST
// operation builds its own client from the caller's token.
#pragma once

#include "git/github/provider.h"

namespace tarvic::git::github {

// Declares the GitHub implementation of the provider interface, where callers pass the token and
// repository names with each call. REST operations get a client from create_client and report
// failure through Result, while sign-in runs as start_device_flow followed by repeated
// poll_device_flow calls with the code it returned. The forward declarations keep the REST headers
// out of this one; code that calls create_client needs the full type of RestClient.
class RestClient;
struct RestError;

// All operations are const and the class has no data members, so nothing carries over from one
// call to the next.
class GitHubProvider final : public provider::GitProvider {
  public:
    // The REST client of one operation: "Failed to create GitHub client: {}" on failure.
    static Result<RestClient, std::string> create_client(const std::string& token);

    std::string_view name() const override;
    std::string_view host() const override;
    Result<provider::ProviderUserInfo, std::string> get_authenticated_user(
        const std::string& token) const override;
    // The tests expect the user first and organisations after it, and the user alone when the
    // membership lookup is refused.
    Result<std::vector<provider::GitProviderOwner>, std::string> list_owners(
        const std::string& token) const override;
    // An owner equal to the token's login, case included, gets a personal repository; any other
    // owner is taken as an organisation. An absent description is left out of the request.
    Result<provider::ProjectCreationResult, std::string> create_repository(
        const std::string& token, const std::string& owner, const std::string& name,
        const std::optional<std::string>& description, bool is_private) const override;
    // False stands for a 404 only. Other API errors and transfer failures come back as errors, so
    // check ok() before reading the value.
    Result<bool, std::string> repository_exists(const std::string& token, const std::string& owner,
                                                const std::string& repo) const override;
    // Repositories without an update time come first, then newest first. A failure on the first
    // page is an error, one on a later page keeps what was gathered.
    Result<std::vector<provider::ProviderRepoInfo>, std::string> list_repositories(
        const std::string& token, const std::string& owner) const override;
    // The path is relative to the repository root. A ".." segment gives an error, not false.
    Result<bool, std::string> check_path_exists(const std::string& token, const std::string& owner,
                                                const std::string& repo,
                                                const std::string& path) const override;
    Result<std::vector<provider::PullRequestRef>, std::string> get_pull_requests_for_branch(
        const std::string& token, const std::string& owner, const std::string& repo,
        const std::string& branch) const override;
    Result<std::string, provider::CreatePrError> create_pull_request(
        const std::string& token, const std::string& owner, const std::string& repo,
        const std::string& title, const std::string& body, const std::string& head,
        const std::string& base, bool draft) const override;
    // Takes no token and returns a plain string, so it has no way to report a failure.
    std::string pr_fallback_url(const std::string& owner, const std::string& repo,
                                const std::string& head, const std::string& base,
                                const std::string& title, const std::string& body) const override;
    Result<provider::MergeOutcome, provider::MergeError> merge_pull_request(
        const std::string& token, const std::string& owner, const std::string& repo,
        std::uint64_t number, provider::MergeMethod method,
        const std::optional<std::string>& commit_title,
        const std::optional<std::string>& commit_message) const override;
    Result<std::string, std::string> get_pull_request_body(const std::string& token,
                                                           const std::string& owner,
                                                           const std::string& repo,
                                                           std::uint64_t number) const override;
    Result<std::string, std::string> update_pull_request(const std::string& token,
                                                         const std::string& owner,
                                                         const std::string& repo,
                                                         std::uint64_t number,
                                                         const std::string& body) const override;
    bool supports_device_flow() const override { return true; }
    Result<provider::DeviceFlowStart, std::string> start_device_flow() const override;
    // Returns a status instead of a Result: network, storage and parsing failures all arrive as
    // Failed with a message. Pending means the caller should poll again.
    provider::DeviceFlowStatus poll_device_flow(const std::string& device_code) const override;
};

}  // namespace tarvic::git::github

// The signed-in account, its owners and its repositories on GitHub.
#include <algorithm>

#include "base/log.h"
#include "git/fetch/auth.h"
#include "git/github/github_provider.h"
#include "git/github/json_fields.h"
#include "git/github/rest.h"

namespace tarvic::git::github {
namespace {

using nlohmann::json;
using provider::GitProviderOwner;
using provider::GitProviderOwnerType;
using provider::ProviderRepoInfo;
using provider::ProviderUserInfo;

// Answers questions about a GitHub account over REST: who the token belongs to, which owners it
// can act for, and which repositories and paths exist; it also creates repositories. Each provider
// method builds its own client from the token passed in, so no state is kept between calls. Where
// the endpoint depends on whether the owner is the signed-in user, fetch_user runs first and its
// login is compared with the owner. Replies go through the fields helpers into provider structs,
// and RestError values become prefixed text at the provider's boundary.
constexpr std::string_view TARGET = "tarvic_git::provider::github";

std::string web_host() { return std::string(auth::GITHUB_HOST); }

// A failed request and a body that does not parse both come back as RestError, so callers have one
// failure path. The answer's next-page link is dropped here; list_repositories needs it and
// therefore calls the client itself.
Result<json, RestError> get_json(const RestClient& client, std::string_view path) {
    auto answer = TRY(client.get(path));
    return fields::parse(answer.body);
}

Result<ProviderUserInfo, std::string> fetch_user(const RestClient& client) {
    auto user = get_json(client, "/user");
    // The ok() test must come before the dereference, since a failed result holds no JSON to look
    // in.
    const auto login = user.ok() ? fields::text(*user, "login") : std::nullopt;
    if (!user.ok() || !login) {
        // A reply that parsed but has no login carries no RestError, so it gets a fixed text
        // instead.
        const std::string text =
            user.ok() ? "failed to decode the response body" : user.error().text();
        return err("Failed to get authenticated user: " + text);
    }
    // The login fills the first two fields, and a missing avatar stays empty rather than failing
    // the call.
    return ProviderUserInfo{*login, *login, fields::text(*user, "avatar_url")};
}

// The owner serves only to fill gaps in the reply: for owner "octo" and a repository named "app"
// with no full_name, the result is "octo/app", and a missing clone_url is built from the same two
// parts. The name must be read first because both fallbacks use it.
ProviderRepoInfo repo_info(const json& repo, const std::string& owner) {
    ProviderRepoInfo info;
    info.name = fields::text(repo, "name").value_or("");
    info.full_name = fields::text(repo, "full_name").value_or(owner + "/" + info.name);
    info.clone_url =
        fields::text(repo, "clone_url")
            .value_or("https://" + web_host() + "/" + owner + "/" + info.name + ".git");
    info.description = fields::text(repo, "description");
    info.updated_at = fields::text(repo, "updated_at");
    // A reply that does not say counts as public.
    info.is_private = fields::boolean(repo, "private").value_or(false);
    return info;
}

void append_page(const json& page, const std::string& owner, std::vector<ProviderRepoInfo>& out) {
    // A page of another shape adds nothing and is not an error.
    if (!page.is_array()) return;
    for (const json& repo : page) out.push_back(repo_info(repo, owner));
}

// Entries without an update time first, then newest first; ties keep their order.
void sort_by_update(std::vector<ProviderRepoInfo>& repos) {
    std::stable_sort(repos.begin(), repos.end(),
                     [](const ProviderRepoInfo& a, const ProviderRepoInfo& b) {
                         // Two entries without a time must compare as equal, or the ordering would
                         // not be the strict one std::stable_sort requires. With only a lacking a
                         // time this gives true, with only b lacking one false, with both lacking
                         // one false.
                         if (!a.updated_at || !b.updated_at) return !a.updated_at && b.updated_at;
                         // The times are compared as text, which matches time order for GitHub's
                         // fixed-width, year-first timestamps.
                         return *a.updated_at > *b.updated_at;
                     });
}

// Only an answer from the API can mean "not found"; any other kind of error stays an error, so a
// failed connection is not mistaken for absence. With or_404 unset the message must contain "Not
// Found"; with it set, a 404 status or "404" in the message is enough.
bool says_not_found(const RestError& error, bool or_404) {
    if (error.kind != RestError::Kind::Api) return false;
    if (error.message.find("Not Found") != std::string::npos) return true;
    return or_404 && (error.status == 404 || error.message.find("404") != std::string::npos);
}

}  // namespace

Result<ProviderUserInfo, std::string> GitHubProvider::get_authenticated_user(
    const std::string& token) const {
    const RestClient client = TRY(create_client(token));
    return fetch_user(client);
}

Result<std::vector<GitProviderOwner>, std::string> GitHubProvider::list_owners(
    const std::string& token) const {
    const RestClient client = TRY(create_client(token));
    const ProviderUserInfo user = TRY(fetch_user(client));
    // The user comes first, ahead of any organization, and is listed even if the membership
    // request below fails.
    std::vector<GitProviderOwner> owners{{user.login, user.avatar_url, GitProviderOwnerType::User}};
    auto memberships = get_json(client, "/user/memberships/orgs");
    if (!memberships.ok()) {
        log::warn(TARGET, "Warning: Failed to list organizations: {}", memberships.error().text());
        return owners;
    }
    if (!memberships->is_array()) return owners;
    for (const json& membership : *memberships) {
        const json& org = fields::member(membership, "organization");
        owners.push_back({fields::text(org, "login").value_or(""), fields::text(org, "avatar_url"),
                          GitProviderOwnerType::Organization});
    }
    return owners;
}

Result<provider::ProjectCreationResult, std::string> GitHubProvider::create_repository(
    const std::string& token, const std::string& owner, const std::string& name,
    const std::optional<std::string>& description, bool is_private) const {
    const RestClient client = TRY(create_client(token));
    const ProviderUserInfo user = TRY(fetch_user(client));
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["name"] = name;
    // An absent description leaves the key out, while an empty one is sent as an empty string.
    if (description) body["description"] = *description;
    body["private"] = is_private;
    // Without auto_init GitHub creates the repository with no first commit, so it starts empty.
    body["auto_init"] = false;
    const auto failed = [](const RestError& e) {
        return "Failed to create repository: " + e.text();
    };
    std::string path = "/user/repos";
    // A personal repository is created through the token's own account; any other owner is
    // addressed as an organization.
    if (owner != user.login) {
        auto org_path = rest_path({"orgs", owner, "repos"});
        if (!org_path.ok()) return err(failed(org_path.error()));
        path = *org_path;
    }
    // The replace handler turns invalid UTF-8 in the name or description into the replacement
    // character, where the default handler would throw.
    auto created = client.send(
        "POST", path, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (!created.ok()) return err(failed(created.error()));
    auto repo = fields::parse(created->body);
    // GitHub has already accepted the creation at this point, so this error does not mean that no
    // repository was made.
    if (!repo.ok()) return err(failed(repo.error()));
    const std::string base = "https://" + web_host() + "/" + owner + "/" + name;
    return provider::ProjectCreationResult{
        fields::text(*repo, "full_name").value_or(owner + "/" + name),
        fields::text(*repo, "clone_url").value_or(base + ".git"),
        fields::text(*repo, "ssh_url")
            .value_or("git@" + web_host() + ":" + owner + "/" + name + ".git"),
        fields::text(*repo, "html_url").value_or(base),
        fields::boolean(*repo, "private").value_or(is_private)};
}

Result<bool, std::string> GitHubProvider::repository_exists(const std::string& token,
                                                            const std::string& owner,
                                                            const std::string& repo) const {
    const RestClient client = TRY(create_client(token));
    auto answer = rest_path({"repos", owner, repo});
    if (answer.ok()) {
        auto fetched = client.get(*answer);
        if (fetched.ok()) return true;
        // GitHub also answers "Not Found" for a private repository the token cannot see, so false
        // covers that case too.
        if (says_not_found(fetched.error(), false)) return false;
        return err("Failed to check repository: " + fetched.error().text());
    }
    return err("Failed to check repository: " + answer.error().text());
}

Result<std::vector<ProviderRepoInfo>, std::string> GitHubProvider::list_repositories(
    const std::string& token, const std::string& owner) const {
    const RestClient client = TRY(create_client(token));
    const ProviderUserInfo user = TRY(fetch_user(client));
    const bool own = owner == user.login;
    const std::string failure =
        own ? "Failed to list user repositories: " : "Failed to list organization repositories: ";
    // The affiliation filter leaves out repositories the user merely collaborates on. At 100 a
    // page, 250 repositories take three requests.
    std::string path = "/user/repos?affiliation=owner&per_page=100";
    if (!own) {
        auto org_path = rest_path({"orgs", owner, "repos"});
        if (!org_path.ok()) return err(failure + org_path.error().text());
        path = *org_path + "?per_page=100";
    }
    auto first = client.get(path);
    // Failures on the first page are reported, unlike those on later pages, because nothing has
    // been gathered yet.
    if (!first.ok()) return err(failure + first.error().text());
    auto page = fields::parse(first->body);
    if (!page.ok()) return err(failure + page.error().text());
    std::vector<ProviderRepoInfo> repos;
    append_page(*page, owner, repos);
    std::optional<std::string> next = first->next;
    // A page that fails ends the listing with what was gathered.
    while (next) {
        auto further = client.get_page(*next);
        if (!further.ok()) break;
        auto further_page = fields::parse(further->body);
        if (!further_page.ok()) break;
        append_page(*further_page, owner, repos);
        next = further->next;
    }
    // Sorting waits for the last page, since the order has to hold across pages.
    sort_by_update(repos);
    return repos;
}

Result<bool, std::string> GitHubProvider::check_path_exists(const std::string& token,
                                                            const std::string& owner,
                                                            const std::string& repo,
                                                            const std::string& path) const {
    const RestClient client = TRY(create_client(token));
    auto repo_part = rest_path({"repos", owner, repo, "contents"});
    auto sub = rest_subpath(path);
    if (!repo_part.ok()) return err("Failed to check path: " + repo_part.error().text());
    if (!sub.ok()) return err("Failed to check path: " + sub.error().text());
    // No ref is given, so GitHub looks the path up on the default branch.
    auto fetched = client.get(*repo_part + *sub);
    if (fetched.ok()) return true;
    // The status alone is enough here, unlike in repository_exists; a missing repository also
    // gives 404 and so reads as a missing path.
    if (says_not_found(fetched.error(), true)) return false;
    return err("Failed to check path: " + fetched.error().text());
}

}  // namespace tarvic::git::github

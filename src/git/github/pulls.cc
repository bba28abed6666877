// Pull requests on GitHub: listing by branch, creation with its fallback compare page, merging
// with its failures classified, and reading and updating the body.
#include <algorithm>

#include "git/fetch/auth.h"
#include "git/github/github_provider.h"
#include "git/github/http.h"
#include "git/github/json_fields.h"
#include "git/github/rest.h"

namespace tarvic::git::github {
namespace {

using nlohmann::json;
using provider::CreatePrError;
using provider::MergeError;
using provider::PullRequestRef;
using provider::PullRequestState;

// Shared by creation and update, which show this text in place of GitHub's own when the answer is
// a 401 or 403.
constexpr std::string_view AUTH_FAILED =
    "GitHub authentication failed. Please reconnect your GitHub account.";

// Compact output with non-ASCII text left unescaped. The replace handler matters: with the default
// one, a title or body holding invalid UTF-8 would make dump throw, whereas here the bad bytes
// become U+FFFD and the request still goes out.
std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The status-code tests below read GitHub's answers only: a transfer failure's text (which may
// hold a port number such as 40123) never passes for an HTTP status.
bool api_failure(const RestError& error) { return error.kind == RestError::Kind::Api; }

// Without a number this is the collection, "/repos/o/r/pulls", used to list and create; with 12 it
// is "/repos/o/r/pulls/12". It fails when owner or repo is not a valid path segment, so callers
// check it before sending anything.
Result<std::string, RestError> pull_path(const std::string& owner, const std::string& repo,
                                         std::optional<std::uint64_t> number = std::nullopt) {
    if (!number) return rest_path({"repos", owner, repo, "pulls"});
    const std::string n = std::to_string(*number);
    return rest_path({"repos", owner, repo, "pulls", n});
}

// Never refuses an entry: a required field that is missing or of another kind becomes an empty
// string, 0 or false, and an optional one stays absent.
PullRequestRef pull_ref(const json& pr) {
    PullRequestRef ref;
    ref.url = fields::text(pr, "html_url").value_or("");
    ref.title = fields::text(pr, "title").value_or("");
    // member gives a shared null value when the key is missing, so the nested reads need no check
    // of their own. A null user simply leaves the author and avatar absent.
    const json& user = fields::member(pr, "user");
    ref.author = fields::text(user, "login");
    ref.author_avatar_url = fields::text(user, "avatar_url");
    ref.base_branch = fields::text(fields::member(pr, "base"), "ref").value_or("");
    ref.head_branch = fields::text(fields::member(pr, "head"), "ref").value_or("");
    ref.created_at = fields::text(pr, "created_at");
    ref.updated_at = fields::text(pr, "updated_at");
    ref.closed_at = fields::text(pr, "closed_at");
    ref.merged_at = fields::text(pr, "merged_at");
    ref.number = fields::unsigned_number(pr, "number").value_or(0);
    ref.draft = fields::boolean(pr, "draft").value_or(false);
    // GitHub reports a merged pull request as "closed", and merged_at is what tells the two apart.
    // A missing or unknown state takes this second branch too.
    if (fields::text(pr, "state") == "open") {
        ref.state = PullRequestState::Open;
    } else {
        ref.state = ref.merged_at ? PullRequestState::Merged : PullRequestState::Closed;
    }
    return ref;
}

std::string_view method_text(provider::MergeMethod method) {
    switch (method) {
        case provider::MergeMethod::Squash:
            return "squash";
        case provider::MergeMethod::Merge:
            return "merge";
        case provider::MergeMethod::Rebase:
            return "rebase";
    }
    // Reached just for a value outside the enumeration, since the switch covers each named method.
    return "merge";
}

// Sorts a failure by phrases in its text, and the first match wins, so the order of the tests is
// part of the result. The phrases must be written in lower case because they are sought in a
// lower-cased copy; the returned text keeps its original case.
MergeError classify_merge_failure(const RestError& error) {
    using K = MergeError::Kind;
    const std::string text = error.text();
    // Failures that are not GitHub's answers leave here, before digits in their text could be
    // taken for a status: a transfer failure becomes Http, a refused path or an undecodable body
    // Other.
    if (!api_failure(error)) {
        return {error.kind == RestError::Kind::Transport ? K::Http : K::Other, text};
    }
    const std::string l = lower(text);
    const auto any = [&](std::initializer_list<std::string_view> parts) {
        return std::any_of(parts.begin(), parts.end(),
                           [&](std::string_view p) { return contains(l, p); });
    };
    if (any({"401", "bad credentials"})) return {K::AuthRequired, "github"};
    if (any({"404", "not found"})) return {K::NotFound, "Pull request not found: " + text};
    // These two tests come before the one for "405". A refusal whose text holds both "405" and
    // "required status check" is thus reported as ChecksFailing; with the order reversed it would
    // be NotMergeable and the reason for the refusal would be lost.
    if (any({"required status", "status check"})) return {K::ChecksFailing, text};
    if (any({"required review", "approving review", "code owner"}))
        return {K::ReviewRequired, text};
    if (any({"not mergeable", "405", "conflict", "behind", "branch was modified"}))
        return {K::NotMergeable, text};
    return {K::Other, text};
}

}  // namespace

// A failure to create the client is returned as it is; the later ones carry the "Failed to list
// pull requests" prefix.
Result<std::vector<PullRequestRef>, std::string> GitHubProvider::get_pull_requests_for_branch(
    const std::string& token, const std::string& owner, const std::string& repo,
    const std::string& branch) const {
    const RestClient client = TRY(create_client(token));
    const auto failed = [](const RestError& e) {
        return "Failed to list pull requests: " + e.text();
    };
    auto path = pull_path(owner, repo);
    if (!path.ok()) return err(failed(path.error()));
    // GitHub's head filter takes "owner:branch". For owner "octo" and branch "artifact/ab-12" the
    // value sent is "octo%3Aartifact%2Fab-12"; encoding also keeps an "&" or "#" in a branch name
    // from cutting the query short. state=all is needed because GitHub lists just the open ones by
    // default.
    const std::string head = http::percent_encode(owner + ":" + branch, "-._~");
    auto answer = client.get(*path + "?state=all&head=" + head);
    if (!answer.ok()) return err(failed(answer.error()));
    auto list = fields::parse(answer->body);
    if (!list.ok()) return err(failed(list.error()));
    std::vector<PullRequestRef> refs;
    // Valid JSON that is not an array gives an empty list, not a failure.
    if (list->is_array()) {
        for (const json& pr : *list) refs.push_back(pull_ref(pr));
    }
    // Open pull requests move to the front and each group keeps GitHub's order: closed 7, open 9,
    // merged 4, open 2 becomes 9, 2, 7, 4. A plain partition could shuffle them.
    std::stable_partition(refs.begin(), refs.end(), [](const PullRequestRef& r) {
        return r.state == PullRequestState::Open;
    });
    return refs;
}

Result<std::string, CreatePrError> GitHubProvider::create_pull_request(
    const std::string& token, const std::string& owner, const std::string& repo,
    const std::string& title, const std::string& body, const std::string& head,
    const std::string& base, bool draft) const {
    // Built before anything can fail, because each error returned below carries it, even the one
    // for a client that could not be created.
    const std::string fallback = pr_fallback_url(owner, repo, head, base, title, body);
    auto client = create_client(token);
    if (!client.ok()) return err(CreatePrError{client.error(), fallback});
    const auto failed = [&](const RestError& error) {
        const std::string text = error.text();
        if (api_failure(error)) {
            if (contains(text, "A pull request already exists") || contains(text, "422"))
                return CreatePrError{"A pull request already exists for this branch.", fallback};
            if (contains(text, "401") || contains(text, "403"))
                return CreatePrError{std::string(AUTH_FAILED), fallback};
        }
        return CreatePrError{"Failed to create pull request: " + text, fallback};
    };
    auto path = pull_path(owner, repo);
    if (!path.ok()) return err(failed(path.error()));
    // The ordered form writes the keys in the order they are added here; plain json would sort
    // them.
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    request["title"] = title;
    request["head"] = head;
    request["base"] = base;
    request["body"] = body;
    request["draft"] = draft;
    auto created = client->send("POST", *path, dump(request));
    if (!created.ok()) return err(failed(created.error()));
    auto pr = fields::parse(created->body);
    if (!pr.ok()) return err(failed(pr.error()));
    // The URL is this method's whole result, so an answer without it is turned into a Decode
    // failure and goes through the same wording as the others.
    auto url = fields::text(*pr, "html_url");
    if (!url) {
        return err(
            failed(RestError{RestError::Kind::Decode, 0, "the answer has no html_url", {}, {}}));
    }
    return *url;
}

// Pure text, with no token or request, so it still works when the API call has failed. Dots in
// branch names are encoded too, so they cannot run into the "..." that separates base from head:
// base "release/1.0" and head "h" give "release%2F1%2E0...h".
std::string GitHubProvider::pr_fallback_url(const std::string& owner, const std::string& repo,
                                            const std::string& head, const std::string& base,
                                            const std::string& title,
                                            const std::string& body) const {
    std::string url = "https://" + std::string(auth::GITHUB_HOST) + "/" + owner + "/" + repo +
                      "/compare/" + http::percent_encode(base) + "..." +
                      http::percent_encode(head) + "?expand=1";
    if (!title.empty()) url += "&title=" + http::percent_encode(title);
    if (!body.empty()) url += "&body=" + http::percent_encode(body);
    return url;
}

// Failures reach the caller in three ways: no client means AuthRequired with the reason in
// brackets, a failed path, request or decoding goes through classify_merge_failure, and an answer
// that does not confirm the merge is NotMergeable.
Result<provider::MergeOutcome, MergeError> GitHubProvider::merge_pull_request(
    const std::string& token, const std::string& owner, const std::string& repo,
    std::uint64_t number, provider::MergeMethod method,
    const std::optional<std::string>& commit_title,
    const std::optional<std::string>& commit_message) const {
    auto client = create_client(token);
    if (!client.ok())
        return err(MergeError{MergeError::Kind::AuthRequired, "github (" + client.error() + ")"});
    auto path = pull_path(owner, repo, number);
    if (!path.ok()) return err(classify_merge_failure(path.error()));
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    // An empty title or message counts as not given. Leaving the key out lets GitHub write its
    // default text, where an empty string would be sent as the caller's choice.
    if (commit_title && !commit_title->empty()) request["commit_title"] = *commit_title;
    if (commit_message && !commit_message->empty()) request["commit_message"] = *commit_message;
    request["merge_method"] = method_text(method);
    auto answer = client->send("PUT", *path + "/merge", dump(request));
    if (!answer.ok()) return err(classify_merge_failure(answer.error()));
    auto merged = fields::parse(answer->body);
    if (!merged.ok()) return err(classify_merge_failure(merged.error()));
    // A successful request is not proof enough: the answer must say merged is true. A missing or
    // non-boolean value counts as false, and GitHub's message, if there is one, becomes the
    // reason.
    if (!fields::boolean(*merged, "merged").value_or(false)) {
        return err(MergeError{
            MergeError::Kind::NotMergeable,
            fields::text(*merged, "message").value_or("Pull request is not mergeable.")});
    }
    return provider::MergeOutcome{fields::text(*merged, "sha").value_or(""),
                                  fields::text(*merged, "message").value_or("")};
}

Result<std::string, std::string> GitHubProvider::get_pull_request_body(const std::string& token,
                                                                       const std::string& owner,
                                                                       const std::string& repo,
                                                                       std::uint64_t number) const {
    const RestClient client = TRY(create_client(token));
    const auto failed = [&](const RestError& e) {
        return "Failed to fetch pull request #" + std::to_string(number) + ": " + e.text();
    };
    auto path = pull_path(owner, repo, number);
    if (!path.ok()) return err(failed(path.error()));
    auto answer = client.get(*path);
    if (!answer.ok()) return err(failed(answer.error()));
    auto pr = fields::parse(answer->body);
    if (!pr.ok()) return err(failed(pr.error()));
    // GitHub sends null for a pull request without a description, which reads as absent and so as
    // an empty body. An empty result is therefore not a failure.
    return fields::text(*pr, "body").value_or("");
}

Result<std::string, std::string> GitHubProvider::update_pull_request(
    const std::string& token, const std::string& owner, const std::string& repo,
    std::uint64_t number, const std::string& body) const {
    const RestClient client = TRY(create_client(token));
    const auto failed = [&](const RestError& e) {
        const std::string text = e.text();
        // The kind is tested first, so a transfer failure that mentions port 40123 keeps its own
        // text and is not reported as a lost sign-in.
        if (api_failure(e) && (contains(text, "401") || contains(text, "403")))
            return std::string(AUTH_FAILED);
        return "Failed to update pull request #" + std::to_string(number) + ": " + text;
    };
    auto path = pull_path(owner, repo, number);
    if (!path.ok()) return err(failed(path.error()));
    // PATCH changes the fields it is given, so sending the body alone leaves the title, base and
    // state as they were. An empty body is sent too, which clears the description.
    nlohmann::ordered_json request = nlohmann::ordered_json::object();
    request["body"] = body;
    auto answer = client.send("PATCH", *path, dump(request));
    if (!answer.ok()) return err(failed(answer.error()));
    auto pr = fields::parse(answer->body);
    if (!pr.ok()) return err(failed(pr.error()));
    // Unlike creation, a missing html_url is not a failure here: the update has been accepted, and
    // the caller gets an empty string.
    return fields::text(*pr, "html_url").value_or("");
}

}  // namespace tarvic::git::github

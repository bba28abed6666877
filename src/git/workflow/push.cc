// Pushes through libgit2 with the credentials, push-status and push-negotiation callbacks.
#include "git/workflow/push.h"

#include <git2.h>

#include <memory>

#include "base/unicode.h"
#include "git/fetch/auth.h"
#include "git/fetch/fetch.h"
#include "git/fetch/local_origin.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/objects/shallow_commits.h"
#include "git/queries/divergence.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/uncommitted.h"

namespace tarvic::git::push {
namespace {

std::string tracking_ref(std::string_view remote, std::string_view branch) {
    return "refs/remotes/" + std::string(remote) + "/" + std::string(branch);
}

constexpr std::string_view HEADS = "refs/heads/";

std::string heads_ref(std::string_view branch) { return std::string(HEADS) + std::string(branch); }

// "[+]SOURCE:DESTINATION". Appended piece by piece: GCC 12 warns (-Wrestrict) about the copy
// inside `"+" + std::string&&`, which prepends by an insert at the start.
std::string refspec(bool forced, std::string_view source, std::string_view destination) {
    std::string text;
    text.reserve(1 + source.size() + 1 + destination.size());
    if (forced) text += '+';
    text += source;
    text += ':';
    text += destination;
    return text;
}

Result<RemotePtr, GitRemoteError> lookup_remote(const Repository& repository,
                                                std::string_view name) {
    const std::string remote_name(name);
    git_remote* raw = nullptr;
    const int code = git_remote_lookup(&raw, repository.get(), remote_name.c_str());
    if (code == GIT_ENOTFOUND) return err(GitRemoteError::no_remote());
    if (code < 0) return err(errors::classify_git2_error(last_error(code)));
    return RemotePtr(raw);
}

std::optional<ObjectId> resolve(const Repository& repository, const std::string& name) {
    auto id = repo::resolve_commit(repository, name);
    if (!id.ok()) return std::nullopt;
    return *id;
}

// What one push shares with its callbacks, which libgit2 runs on the calling thread while the
// push is under way; it lives on the pusher's stack for exactly that long.
struct PushState {
    explicit PushState(std::optional<std::string> token) : credentials(std::move(token)) {}

    auth::CredentialsCallback credentials;
    // The last rejection status the server reported for any reference.
    std::optional<std::string> status_message;
    bool lease_violated = false;
    // The branch's reference pushed to; for a forced push with a lease, the id expected there.
    std::string destination;
    std::optional<ObjectId> lease;
    // A shallow clone's push: the repository, the remote, the tip pushed and the commits the
    // repository's history is cut at; and the refusal where the push would send one.
    git_repository* repository = nullptr;
    git_remote* remote = nullptr;
    std::optional<ObjectId> tip;
    ObjectIds cut;
    std::optional<std::string> cut_refusal;
};

PushState& state_of(void* payload) { return *static_cast<PushState*>(payload); }

int on_credentials(git_credential** out, const char* url, const char* username_from_url,
                   unsigned int allowed_types, void* payload) {
    return state_of(payload).credentials.acquire(out, url, username_from_url, allowed_types);
}

int on_update_reference(const char* /*refname*/, const char* status, void* payload) {
    if (status != nullptr) state_of(payload).status_message = status;
    return 0;
}

// The commit the repository's history is cut at (a shallow clone's) that the push would send,
// where there is one: libgit2 sends every commit the tip reaches short of the remote's references
// (as its own walk finds them, here the same walk), and reads a commit the history is cut at
// without its parents, so that the remote would get it under an id that is not its own. git's
// receiving end refuses such a push too ("shallow update not allowed").
std::optional<ObjectId> cut_to_be_sent(const PushState& state) {
    if (state.cut.empty() || !state.tip) return std::nullopt;
    const git_remote_head** heads = nullptr;
    std::size_t count = 0;
    git_revwalk* raw = nullptr;
    if (git_remote_ls(&heads, &count, state.remote) < 0 ||
        git_revwalk_new(&raw, state.repository) < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<git_revwalk, void (*)(git_revwalk*)> walk(raw, git_revwalk_free);
    git_oid tip;
    state.tip->to(tip);
    if (git_revwalk_push(walk.get(), &tip) < 0) return std::nullopt;
    // A reference naming what the repository lacks, or no commit, hides nothing, as in
    // libgit2's walk.
    for (std::size_t i = 0; i < count; ++i) (void)git_revwalk_hide(walk.get(), &heads[i]->oid);
    std::optional<ObjectId> sent;
    for (git_oid id; !sent && git_revwalk_next(&id, walk.get()) == 0;) {
        if (state.cut.contains(ObjectId::from(id))) sent = ObjectId::from(id);
    }
    git_error_clear();
    return sent;
}

// Refuses the push, before any object is sent, when the remote's branch is not where the lease
// says (a branch the remote does not have, all-zero id, passes), or when the push would send a
// commit the repository's history is cut at.
int on_negotiation(const git_push_update** updates, size_t length, void* payload) {
    PushState& state = state_of(payload);
    if (const auto cut = cut_to_be_sent(state)) {
        const char* url = git_remote_pushurl(state.remote);
        if (url == nullptr) url = git_remote_url(state.remote);
        state.cut_refusal = "Cannot push " + state.destination.substr(HEADS.size()) + ": " +
                            fetch::origin_name(url != nullptr ? url : "") +
                            " does not hold commit " + cut->hex() +
                            ", where the history of this shallow clone is cut, and the push "
                            "cannot send it; nothing was pushed.";
        git_error_set_str(GIT_ERROR_CALLBACK, state.cut_refusal->c_str());
        return GIT_EUSER;
    }
    if (!state.lease) return 0;
    for (size_t i = 0; i < length; ++i) {
        const git_push_update* update = updates[i];
        if (update->dst_refname == nullptr || state.destination != update->dst_refname) continue;
        if (git_oid_is_zero(&update->src)) continue;
        if (ObjectId::from(update->src) != *state.lease) {
            state.lease_violated = true;
            git_error_set_str(GIT_ERROR_CALLBACK, std::string(LEASE_MESSAGE).c_str());
            return GIT_EUSER;
        }
    }
    return 0;
}

// held_text for a lock file in a local origin's repository that the push failed on (a reference's
// lock a cut-off push left there, or one a git command there holds), origin named by its folder;
// none for any other failure, or an origin elsewhere.
std::optional<std::string> origin_lock_text(git_remote* remote, std::string_view message) {
    const char* url = git_remote_pushurl(remote);
    if (url == nullptr) url = git_remote_url(remote);
    const auto folder = url != nullptr ? local_origin::shown_folder(url) : std::nullopt;
    if (!folder) return std::nullopt;
    return lock_files::lock_failure_text(*folder, message);
}

// The remote-tracking branch moved to what the push took there. libgit2 moves it only where the
// remote's fetch refspecs name it, and a clone made with --single-branch or --depth names its one
// branch: the branch's remote-tracking branch, which every fetch of the workflow writes whatever
// the refspecs, would go on saying the branch is not there.
void record_pushed(const Repository& repository, std::string_view remote, std::string_view branch,
                   const ObjectId& pushed) {
    const std::string tracking = tracking_ref(remote, branch);
    if (resolve(repository, tracking) == pushed) return;
    git_oid oid;
    pushed.to(oid);
    git_reference* raw = nullptr;
    if (git_reference_create(&raw, repository.get(), tracking.c_str(), &oid, 1, "update by push") ==
        0) {
        git_reference_free(raw);
    }
    git_error_clear();
}

bool names_a_rejection(std::string_view status) {
    const std::string lower = unicode::to_lower(status);
    for (std::string_view phrase : {"non-fast-forward", "failed to update", "rejected"}) {
        if (lower.find(phrase) != std::string::npos) return true;
    }
    return false;
}

// What a push that returned `code`, the server's last rejection `status` (none when every
// reference was taken), comes to.
Result<void, GitRemoteError> outcome(git_remote* remote, int code,
                                     const std::optional<std::string>& status) {
    // Read before anything else asks libgit2 for more.
    const std::optional<GitError> failed =
        code < 0 ? std::optional<GitError>(last_error(code)) : std::nullopt;
    // A local origin's repository is changed by libgit2 in this process: its lock files are
    // named as this repository's are.
    if (failed || status) {
        if (auto held = origin_lock_text(remote, failed ? failed->message : *status)) {
            return err(GitRemoteError::unknown(std::move(*held)));
        }
    }
    if (failed) return err(errors::classify_git2_error(*failed));
    if (!status) return Ok{};
    if (names_a_rejection(*status)) return err(GitRemoteError::non_fast_forward());
    return err(GitRemoteError::unknown(*status));
}

}  // namespace

Result<void, GitRemoteError> fetch_for_push(const Repository& repository, std::string_view remote,
                                            std::string_view branch,
                                            std::optional<std::string> token) {
    // A failed fetch is not this step's failure: the push meets and reports the real condition.
    // A damaged object of origin is: the push would be decided around it.
    auto fetcher = fetch::Fetcher::open(repository);
    if (!fetcher.ok()) return Ok{};
    const RemotePtr found = TRY(lookup_remote(fetcher->repository(), remote));
    auth::CredentialsCallback credentials(std::move(token));
    const DamageWatch fetching;
    fetcher->fetch(found.get(), {fetch::tracking_refspec(remote, branch)}, credentials);
    if (auto damaged = fetching.text()) return err(GitRemoteError::unknown(std::move(*damaged)));
    return Ok{};
}

Result<void, GitRemoteError> push(const Repository& repository, std::string_view remote,
                                  std::string_view branch, Force force,
                                  std::optional<std::string> token) {
    // The caller decided from the remote-tracking branch as it stands now; that value, not what
    // the fetch below brings, is what a forced push may replace.
    const std::optional<ObjectId> lease = resolve(repository, tracking_ref(remote, branch));
    TRY(fetch_for_push(repository, remote, branch, token));
    const std::optional<ObjectId> remote_tip = resolve(repository, tracking_ref(remote, branch));
    if (force == Force::Yes) {
        if (remote_tip != lease) return err(GitRemoteError::branch_diverged());
        return push_raw_with_lease(repository, remote, branch, Force::Yes, lease, std::move(token));
    }
    auto local = repo::resolve_commit(repository, heads_ref(branch));
    if (!local.ok()) {
        return err(GitRemoteError::unknown("Failed to get local ref: " + local.error().text()));
    }
    if (remote_tip && *remote_tip != *local) {
        git_oid local_oid;
        git_oid remote_oid;
        local->to(local_oid);
        remote_tip->to(remote_oid);
        const int descends = git_graph_descendant_of(repository.get(), &local_oid, &remote_oid);
        // A history that cannot be read through tells nothing: its damage is the answer.
        if (descends < 0) {
            return err(GitRemoteError::unknown(walk_error(repository.get(), descends).text()));
        }
        if (descends == 0) return err(GitRemoteError::non_fast_forward());
    }
    return push_raw_with_lease(repository, remote, branch, Force::No, std::nullopt,
                               std::move(token));
}

Result<void, GitRemoteError> push_raw_with_lease(const Repository& repository,
                                                 std::string_view remote, std::string_view branch,
                                                 Force force, std::optional<ObjectId> lease,
                                                 std::optional<std::string> token) {
    const RemotePtr found = TRY(lookup_remote(repository, remote));
    TRY(local_origin::check_push(repository, remote, branch));
    const std::string ref = heads_ref(branch);
    const std::optional<ObjectId> tip = resolve(repository, ref);
    PushState state(std::move(token));
    state.destination = ref;
    if (force == Force::Yes) state.lease = lease;
    state.repository = repository.get();
    state.remote = found.get();
    state.tip = tip;
    state.cut = shallow_commits(repository.get());
    git_push_options options;
    git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
    options.callbacks.credentials = &on_credentials;
    options.callbacks.push_update_reference = &on_update_reference;
    options.callbacks.push_negotiation = &on_negotiation;
    options.callbacks.payload = &state;

    std::string pushed = refspec(force == Force::Yes, ref, ref);
    char* listed[] = {pushed.data()};
    const git_strarray refspecs = {listed, 1};
    const int code = git_remote_push(found.get(), &refspecs, &options);
    if (state.lease_violated) return err(GitRemoteError::non_fast_forward());
    if (state.cut_refusal) return err(GitRemoteError::unknown(std::move(*state.cut_refusal)));
    auto result = outcome(found.get(), code, state.status_message);
    if (result.ok() && tip) record_pushed(repository, remote, branch, *tip);
    return result;
}

void set_upstream(const Repository& repository, std::string_view remote, std::string_view branch) {
    const std::string name(branch);
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, repository.get(), name.c_str(), GIT_BRANCH_LOCAL) < 0) return;
    const ReferencePtr local(raw);
    const std::string upstream = std::string(remote) + "/" + name;
    if (git_branch_set_upstream(local.get(), upstream.c_str()) == 0) return;
    // libgit2 takes an upstream only where the remote's fetch refspecs name its remote-tracking
    // branch (a clone made with --single-branch or --depth names its one branch); git's `push -u`
    // writes the two entries all the same.
    git_config* raw_config = nullptr;
    if (git_repository_config(&raw_config, repository.get()) < 0) return;
    const ConfigPtr config(raw_config);
    const std::string section = "branch." + name;
    if (git_config_set_string(config.get(), (section + ".remote").c_str(),
                              std::string(remote).c_str()) == 0) {
        git_config_set_string(config.get(), (section + ".merge").c_str(), heads_ref(name).c_str());
    }
    git_error_clear();
}

std::string head_commit_hex(const Repository& repository) {
    auto head = repo::resolve_commit(repository, "HEAD");
    return head.ok() ? head->hex() : std::string();
}

Result<PushOutcome, GitRemoteError> push_with_policy(const std::filesystem::path& repo_path,
                                                     std::string_view remote,
                                                     std::string_view branch,
                                                     ForcePushPolicy policy,
                                                     std::optional<std::string> token) {
    auto opened = repo::open_repository(repo_path);
    if (!opened.ok()) return err(GitRemoteError::unknown(std::move(opened).error()));
    const Repository repository = std::move(opened).value();
    // A failing check counts as clean.
    if (uncommitted::has_uncommitted_changes(repository).value_or(false)) {
        return err(GitRemoteError::unknown(std::string(UNCOMMITTED_MESSAGE)));
    }
    TRY(fetch_for_push(repository, remote, branch, token));
    const std::optional<ObjectId> lease = resolve(repository, tracking_ref(remote, branch));
    const std::string name(branch);
    auto classified = repo::classify_divergence(repository, remote, branch);
    if (!classified.ok()) return err(GitRemoteError::unknown(classified.error().text()));
    const BranchDivergence divergence = *classified;
    using Kind = BranchDivergence::Kind;
    Force force = Force::No;
    switch (divergence.kind()) {
        case Kind::UpToDate:
            return PushOutcome(PushUpToDate{name});
        case Kind::Behind:
            return PushOutcome(
                PushRefused{name, {PushRefusal::Kind::Behind, 0, divergence.behind()}});
        case Kind::Diverged:
            return PushOutcome(PushRefused{
                name, {PushRefusal::Kind::Diverged, divergence.ahead(), divergence.behind()}});
        case Kind::Rewritten:
            if (policy == ForcePushPolicy::Confirm) {
                return PushOutcome(
                    PushNeedsForcePushConfirmation{name, divergence.ahead(), divergence.behind()});
            }
            force = Force::Yes;
            break;
        case Kind::Ahead:
        case Kind::NoRemoteBranch:
            break;
    }
    TRY(push_raw_with_lease(repository, remote, branch, force,
                            force == Force::Yes ? lease : std::nullopt, std::move(token)));
    set_upstream(repository, remote, branch);
    return PushOutcome(PushPushed{name, head_commit_hex(repository), force == Force::Yes});
}

}  // namespace tarvic::git::push

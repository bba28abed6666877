// The sync decision over fetch, divergence, pull and push.
#include "git/workflow/sync.h"

#include "git/fetch/fetch.h"
#include "git/objects/damage_watch.h"
#include "git/queries/divergence.h"
#include "git/recovery/lock_files.h"
#include "git/repo.h"
#include "git/workflow/pull.h"
#include "git/workflow/rebase.h"
#include "git/workflow/staging.h"

namespace tarvic::git::sync {
namespace {

enum class Resumed { Done, Paused };

// Continues the rebase an earlier sync left paused on a conflict.
Result<Resumed, GitRemoteError> resume_paused_rebase(
    const std::filesystem::path& repo_path, const std::optional<checkout_mark::Owner>& owner) {
    auto continued = rebase::rebase_continue(repo_path, owner);
    if (continued.ok()) return *continued ? Resumed::Paused : Resumed::Done;
    if (continued.error().kind() == RebaseError::Kind::ConflictsRemain) return Resumed::Paused;
    return err(GitRemoteError::unknown(continued.error().text()));
}

// Refuses a commit over unmerged entries or into a paused rebase, before anything is staged.
Result<void, GitRemoteError> check_committable(const Repository& repository,
                                               const std::string& branch) {
    auto blocker = staging::commit_blocker(repository, "Failed to get repository index: ");
    if (!blocker.ok()) return err(GitRemoteError::unknown(std::move(blocker).error()));
    if (!*blocker) return Ok{};
    return err(GitRemoteError::unknown(staging::commit_blocker_text(**blocker, branch)));
}

// A damaged object met while the sync decided what to do (or what to answer where it does
// nothing) ends it: the divergence read around it, or HEAD's id, would be an answer made up.
Result<void, GitRemoteError> no_damage_met(const DamageWatch& deciding) {
    if (auto damaged = deciding.text()) return err(GitRemoteError::unknown(std::move(*damaged)));
    return Ok{};
}

// The answer of a sync that pushed and pulled nothing.
Result<SyncResult, GitRemoteError> unchanged(SyncResult result, const DamageWatch& deciding) {
    TRY(no_damage_met(deciding));
    return result;
}

// Commits every change; the new commit's id.
Result<ObjectId, GitRemoteError> commit_pending(const Repository& repository,
                                                const std::string& message) {
    auto staged = staging::stage_all(repository);
    if (!staged.ok()) return err(GitRemoteError::unknown(std::move(staged).error()));
    auto committed = staging::create_commit(repository, message);
    if (!committed.ok()) return err(GitRemoteError::unknown(std::move(committed).error()));
    return *committed;
}

// The commit the sync answers: the one it knows it made or moved to, else the branch's tip as
// it stands now (read when it decides, before it changes anything).
std::string answered(const Repository& repository, const std::string& branch,
                     const std::optional<ObjectId>& own) {
    if (own) return own->hex();
    auto tip = repo::resolve_commit(repository, "refs/heads/" + branch);
    return tip.ok() ? tip->hex() : push::head_commit_hex(repository);
}

// Refuses, before anything changes, while the lock of the remote's copy of the branch is there:
// the fetch would fail on it after the commit was made.
Result<void, GitRemoteError> refuse_locked_copy(const Repository& repository,
                                                const std::string& remote,
                                                const std::string& branch) {
    const std::string copy[] = {"refs/remotes/" + remote + "/" + branch};
    auto held = lock_files::held_reference_refusal(repository, copy);
    if (!held) return Ok{};
    return err(GitRemoteError::unknown(std::move(*held)));
}

// Fetches the branch; a git lock file the fetch meets is named (lock_files::held_text).
Result<void, GitRemoteError> fetch(const Repository& repository, const SyncOptions& options) {
    auto fetched = fetch::fetch_branch(repository, options.remote, options.branch, options.token);
    if (fetched.ok()) return Ok{};
    if (auto held = lock_files::lock_failure_text(repository, fetched.error().message())) {
        return err(GitRemoteError::unknown(std::move(*held)));
    }
    return fetched;
}

}  // namespace

Result<SyncResult, GitRemoteError> sync(const std::filesystem::path& repo_path,
                                        const SyncOptions& options) {
    // Once the sync has pushed or pulled, what it did stands, whatever it reads afterwards.
    const DamageWatch deciding;
    auto opened = repo::open_repository(repo_path);
    if (!opened.ok()) return err(GitRemoteError::unknown(std::move(opened).error()));
    const Repository repository = std::move(opened).value();
    TRY(pull::require_current_branch(repository, options.branch, "sync"));
    const bool committed = options.commit_message.has_value();
    // A merge, cherry-pick or revert that git stopped is git's to finish, message or not; a
    // message commits first, which a paused rebase or unresolved conflicts refuse; without one a
    // paused rebase is continued.
    if (auto stopped = staging::stopped_operation(repository)) {
        return err(GitRemoteError::unknown(staging::commit_blocker_text(*stopped, options.branch)));
    }
    TRY(refuse_locked_copy(repository, options.remote, options.branch));
    if (committed) TRY(check_committable(repository, options.branch));
    if (repo::check_rebase_in_progress(repository)) {
        if (TRY(resume_paused_rebase(repo_path, options.owner)) == Resumed::Paused)
            return SyncResult(SyncConflicts{});
    }
    std::optional<ObjectId> own = options.made;
    if (committed) own = TRY(commit_pending(repository, *options.commit_message));

    const std::string& remote = options.remote;
    const std::string& branch = options.branch;
    TRY(fetch(repository, options));
    auto classified = repo::classify_divergence(repository, remote, branch);
    TRY(no_damage_met(deciding));
    if (!classified.ok()) return err(GitRemoteError::unknown(classified.error().text()));
    const BranchDivergence divergence = *classified;
    // What the branch stands on as the sync decides; a pull below moves it on.
    std::string commit = answered(repository, branch, own);
    using Kind = BranchDivergence::Kind;
    switch (divergence.kind()) {
        case Kind::UpToDate:
            return unchanged(SyncSynced{commit, committed}, deciding);
        case Kind::Ahead:
        case Kind::NoRemoteBranch:
            TRY(push::push(repository, remote, branch, Force::No, options.token));
            push::set_upstream(repository, remote, branch);
            break;
        case Kind::Behind: {
            const PullOutcome pulled = TRY(pull::pull_post_fetch(
                repository, remote, branch, {.rebase = true, .owner = options.owner}));
            if (pulled.tip) commit = pulled.tip->hex();
            break;
        }
        case Kind::Diverged: {
            auto pulled = pull::pull_post_fetch(repository, remote, branch,
                                                {.rebase = true, .owner = options.owner});
            if (!pulled.ok()) {
                if (pulled.error().kind() == GitRemoteError::Kind::Conflicts) {
                    return SyncResult(SyncConflicts{});
                }
                return err(std::move(pulled).error());
            }
            if (pulled->tip) commit = pulled->tip->hex();
            TRY(push::push(repository, remote, branch, Force::No, options.token));
            break;
        }
        case Kind::Rewritten:
            if (options.force_push_policy == ForcePushPolicy::Confirm) {
                return unchanged(SyncNeedsForcePushConfirmation{commit, divergence.ahead(),
                                                                divergence.behind(), committed},
                                 deciding);
            }
            TRY(push::push(repository, remote, branch, Force::Yes, options.token));
            break;
    }
    return SyncResult(SyncSynced{commit, committed});
}

}  // namespace tarvic::git::sync

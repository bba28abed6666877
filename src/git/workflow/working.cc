// Starting and stopping work on an artifact through libgit2.
#include "git/workflow/working.h"

#include <git2.h>

#include <ostream>

#include "git/artifact_id.h"
#include "git/diff/index_form.h"
#include "git/fetch/remote.h"
#include "git/objects/damage_watch.h"
#include "git/objects/loose_backend.h"
#include "git/queries/ancestry.h"
#include "git/queries/fork_point.h"
#include "git/recovery/artifact_lock.h"
#include "git/recovery/checkout_mark.h"
#include "git/recovery/lock_files.h"
#include "git/recovery/sparse_checkout.h"
#include "git/recovery/worktree_removal.h"
#include "git/repo.h"
#include "git/workflow/pull.h"
#include "git/workflow/uncommitted.h"
#include "git/workflow/worktree.h"
#include "git/workflow/worktree_add.h"

namespace tarvic::git {

std::string_view offline_reason_name(OfflineReason reason) {
    switch (reason) {
        case OfflineReason::NoRemoteConfigured:
            return "noRemoteConfigured";
        case OfflineReason::NetworkUnreachable:
            return "networkUnreachable";
    }
    return {};
}

std::string StopWorkingError::text() const {
    switch (m_kind) {
        case Kind::BaseBranch:
            return "Cannot delete the base branch";
        case Kind::UncommittedChanges:
            return "Cannot delete branch with uncommitted changes. Commit or stash your changes "
                   "first.";
        case Kind::CheckFailed:
            return m_message;
        case Kind::CheckoutFailed:
            return "Checkout failed: " + m_message;
        case Kind::DeleteFailed:
            return "Delete failed: " + m_message;
    }
    return m_message;
}

}  // namespace tarvic::git

namespace tarvic::git::working {
namespace {

namespace stdfs = std::filesystem;

// Where the branch starts and what the start reports about it.
struct BranchStart {
    // The commit the branch is to be made at; none when it exists already.
    CommitPtr tip;
    std::optional<ObjectId> fork_point;
    std::uint64_t pulled_commits = 0;
    std::optional<OfflineReason> offline_reason;
};

GitRemoteError unknown(std::string_view context, const GitError& error) {
    return GitRemoteError::unknown(std::string(context) + error.text());
}

Result<CommitPtr, GitRemoteError> find_commit(const Repository& repository, const ObjectId& id,
                                              std::string_view context) {
    git_oid oid;
    id.to(oid);
    git_commit* raw = nullptr;
    const int code = git_commit_lookup(&raw, repository.get(), &oid);
    if (code < 0) return err(unknown(context, last_error(code)));
    return CommitPtr(raw);
}

// Creates the local branch at the commit, never overwriting one.
Result<void, GitRemoteError> create_branch(const Repository& repository, const std::string& branch,
                                           const git_commit* commit) {
    git_reference* created = nullptr;
    const int code = git_branch_create(&created, repository.get(), branch.c_str(), commit, 0);
    if (code < 0) {
        return err(GitRemoteError::unknown("Failed to create branch '" + branch +
                                           "': " + last_error(code).text()));
    }
    const ReferencePtr owner(created);
    return Ok{};
}

// The branch cut from the base: made at the base's commit, which is its fork point.
Result<BranchStart, GitRemoteError> cut_from_base(const Repository& repository,
                                                  std::string_view base) {
    const auto base_commit = resolve_base_oid(repository, base);
    if (!base_commit) {
        return err(
            GitRemoteError::unknown("Could not find base branch '" + std::string(base) + "'"));
    }
    BranchStart start;
    start.tip = TRY(find_commit(repository, *base_commit, "Failed to find base commit: "));
    start.fork_point = *base_commit;
    return start;
}

// The branch from origin's copy: made at its tip; the fork point is where it left the base.
Result<BranchStart, GitRemoteError> take_from_origin(const Repository& repository,
                                                     std::string_view base,
                                                     const ObjectId& remote_tip) {
    BranchStart start;
    start.tip = TRY(find_commit(repository, remote_tip, "Failed to find remote commit: "));
    if (const auto base_commit = resolve_base_oid(repository, base)) {
        git_oid tip;
        remote_tip.to(tip);
        git_oid base_oid;
        base_commit->to(base_oid);
        git_oid merge_base;
        const int code = git_merge_base(&merge_base, repository.get(), &tip, &base_oid);
        if (code == 0) {
            const ObjectId fork = ObjectId::from(merge_base);
            auto pulled = ancestry::count_commits_between(repository, remote_tip, fork);
            if (!pulled.ok()) return err(unknown("Failed to create revwalk: ", pulled.error()));
            start.pulled_commits = *pulled;
            start.fork_point = fork;
        } else if (const GitError error = walk_error(repository.get(), code);
                   is_damaged_object(error)) {
            // No common history leaves no fork point; one that cannot be read through is no
            // start.
            return err(GitRemoteError::unknown(error.text()));
        }
    }
    return start;
}

// Origin's copy of the branch, as the last fetch left it.
std::string origin_copy(std::string_view branch) {
    return "refs/remotes/origin/" + std::string(branch);
}

// Fetches the artifact branch and the base from origin; fails only when both fail and working
// offline is not allowed, or when either met a damaged object or a git lock file (held_text):
// an origin that holds a damaged object is no unreachable origin, and a branch cut from the base
// (or from what an earlier fetch left) around it would be a start made up.
Result<std::optional<OfflineReason>, GitRemoteError> fetch_both(
    const Repository& repository, const std::string& branch, std::string_view base,
    bool allow_offline, const std::optional<std::string>& token) {
    // A lock on origin's copy makes its fetch fail as an unreachable origin's would, and the
    // branch would be cut from the base though origin has it.
    const std::string copies[] = {origin_copy(branch), origin_copy(base)};
    if (auto held = lock_files::held_reference_refusal(repository, copies)) {
        return err(GitRemoteError::unknown(std::move(*held)));
    }
    const DamageWatch fetching;
    auto own = remote::fetch_branch(repository, branch, token);
    auto base_fetch = remote::fetch_base_branch(repository, base, token);
    if (auto damaged = fetching.text()) return err(GitRemoteError::unknown(std::move(*damaged)));
    for (const auto* fetched : {&own, &base_fetch}) {
        if (fetched->ok()) continue;
        if (auto held = lock_files::lock_failure_text(repository, fetched->error().message())) {
            return err(GitRemoteError::unknown(std::move(*held)));
        }
        // The repository could not take what origin sent: the branch may well be there.
        if (fetched->error().kind() == GitRemoteError::Kind::Local) return err(fetched->error());
    }
    if (own.ok() || base_fetch.ok()) return std::optional<OfflineReason>();
    if (allow_offline) return std::optional<OfflineReason>(OfflineReason::NetworkUnreachable);
    const GitRemoteError& error = base_fetch.error();
    if (error.kind() == GitRemoteError::Kind::AuthRequired) return err(error);
    return err(GitRemoteError::network_error("Failed to fetch: " + error.debug_form()));
}

// Where the branch is to be made, fetching origin first when it has one; nothing when the branch
// exists.
Result<BranchStart, GitRemoteError> plan_branch(const Repository& repository,
                                                const std::string& branch, std::string_view base,
                                                bool allow_offline,
                                                const std::optional<std::string>& token) {
    auto exists = repo::local_branch_exists(repository, branch);
    if (!exists.ok()) return err(GitRemoteError::unknown(exists.error().text()));
    if (*exists) return BranchStart{};
    if (!remote::has_remote(repository, remote::ORIGIN)) {
        BranchStart start = TRY(cut_from_base(repository, base));
        start.offline_reason = OfflineReason::NoRemoteConfigured;
        return start;
    }
    const auto offline = TRY(fetch_both(repository, branch, base, allow_offline, token));
    auto remote_tip = repo::resolve_commit(repository, origin_copy(branch));
    BranchStart start = remote_tip.ok() ? TRY(take_from_origin(repository, base, *remote_tip))
                                        : TRY(cut_from_base(repository, base));
    start.offline_reason = offline;
    return start;
}

// Records the fork point. A failure only warns, but a lock in the way, which may be a running git
// command's, is named and stops the start before it makes the branch.
Result<void, GitRemoteError> record_fork_point(const Repository& repository, const std::string& id,
                                               const ObjectId& fork, std::ostream& warnings) {
    auto written = fork_point::write_fork_point(repository, id, fork);
    if (written.ok()) return Ok{};
    std::string text = lock_files::failure_text(repository, written.error());
    if (lock_files::is_held_text(text)) return err(GitRemoteError::unknown(std::move(text)));
    warnings << "tarvic-git: failed to record fork-point for " << id << ": "
             << written.error().text() << "\n";
    warnings.flush();
    return Ok{};
}

// Refuses, before anything changes, to start on a branch whose reference is locked (a git
// command changing it runs, or one was cut off: a stop-working deleting it; no commit could move
// it), or whose fork point's is (a start cut off while it wrote it: the start run again writes
// it).
Result<void, GitRemoteError> refuse_locked_references(const Repository& repository,
                                                      const std::string& id) {
    const std::string references[] = {"refs/heads/artifact/" + id, fork_point::reference_name(id)};
    auto held = lock_files::held_reference_refusal(repository, references);
    if (!held) return Ok{};
    return err(GitRemoteError::unknown(std::move(*held)));
}

// Switches the checkout from the branch it is on to the local branch `base`, marked while under
// way (a cut-off switch is finished by the command run again).
Result<void, GitError> check_out_base(const Repository& repository, const std::string& base,
                                      bool discard, const checkout_mark::Owner& owner) {
    const std::string base_ref = "refs/heads/" + base;
    git_object* raw = nullptr;
    int code = git_revparse_single(&raw, repository.get(), base_ref.c_str());
    if (code < 0) return err(last_error(code));
    const ObjectPtr target(raw);
    git_object* peeled_raw = nullptr;
    code = git_object_peel(&peeled_raw, target.get(), GIT_OBJECT_COMMIT);
    if (code < 0) return err(last_error(code));
    const ObjectPtr commit(peeled_raw);
    const ObjectId from = TRY(repo::resolve_commit(repository, "HEAD"));
    const ObjectId to = ObjectId::from(*git_object_id(commit.get()));
    const std::string from_head = repo::head_target(repository).value_or(std::string("HEAD"));
    // A sparse working tree the switch cannot be made in is refused before anything is marked.
    if (auto checked = sparse_checkout::check(repository, from, to); !checked.ok()) {
        return err(GitError{-1, 0, "Cannot switch to " + base + ": " + checked.error().text()});
    }
    auto underway = TRY(checkout_mark::MarkedCheckout::begin(
        repository, {owner, checkout_mark::Kind::Switch, from, to, from_head, base_ref, {}}));
    code = underway.check_out(commit.get(), discard ? GIT_CHECKOUT_FORCE : GIT_CHECKOUT_SAFE);
    if (code == 0) {
        code = underway.locked(
            "HEAD", [&] { return git_repository_set_head(repository.get(), base_ref.c_str()); });
    }
    if (code < 0) {
        const GitError error = last_error(code);
        // A refusal over changed files comes before any file is written.
        if (code == GIT_ECONFLICT) {
            (void)underway.done();
        } else {
            underway.take_back();
        }
        return err(error);
    }
    return underway.done();
}

// The mark's owner for the work on an artifact branch "artifact/{id}".
checkout_mark::Owner stop_working_owner(std::string_view branch) {
    constexpr std::string_view PREFIX = "artifact/";
    const std::string_view id = branch.starts_with(PREFIX) ? branch.substr(PREFIX.size()) : branch;
    return {"stop-working", std::string(id)};
}

}  // namespace

StartWorkResult make_start_work_result(std::string_view artifact_id, std::string_view branch,
                                       std::string_view base_branch,
                                       std::optional<std::string> worktree_path,
                                       std::uint64_t pulled_commits,
                                       std::optional<OfflineReason> offline_reason) {
    return StartWorkResult{
        .artifact_id = std::string(artifact_id),
        .branch = std::string(branch),
        .base_branch = std::string(base_branch),
        .worktree_path = std::move(worktree_path),
        .pulled_commits = pulled_commits,
        .offline_reason = offline_reason,
        .kept = {},
    };
}

std::optional<ObjectId> resolve_base_oid(const Repository& repository, std::string_view base) {
    auto commit = repo::resolve_base_commit(repository, base);
    if (!commit.ok()) return std::nullopt;
    return *commit;
}

Result<StartWorkResult, GitRemoteError> start_working(
    const stdfs::path& code_root, std::string_view artifact_id, std::string_view base_branch,
    const std::optional<stdfs::path>& worktree_parent, bool allow_offline,
    std::optional<std::string> token, std::ostream& warnings) {
    if (auto refusal = artifact_id_refusal(artifact_id)) {
        return err(GitRemoteError::unknown(std::move(*refusal)));
    }
    auto opened = repo::open(code_root);
    if (!opened.ok()) return err(unknown("Failed to open repository: ", opened.error()));
    const Repository repository = std::move(opened).value();
    const auto workdir = repository.workdir();
    if (!workdir) return err(GitRemoteError::unknown("Repository has no working directory"));

    const std::string id(artifact_id);
    const std::string branch = "artifact/" + id;
    // Held for the whole start: taken before the branch is made, which a second start racing the
    // first would otherwise fail to make, and before anything is read that another command of
    // the artifact changes.
    const auto held = TRY(ArtifactLock::take(repository, id, artifact_command::START_WORKING));
    TRY(refuse_locked_references(repository, id));
    worktree_removal::remove_leftovers(repository);

    const stdfs::path folder =
        worktree_parent ? *worktree_parent / id : worktree::default_worktree_path(*workdir, id);
    if (auto existing = TRY(worktree::find_existing_worktree(repository, id))) {
        return make_start_work_result(id, branch, base_branch, repo::shown_path(*existing), 0,
                                      std::nullopt);
    }
    std::error_code error;
    if (!stdfs::exists(folder.parent_path(), error)) {
        stdfs::create_directories(folder.parent_path(), error);
        if (error) {
            return err(GitRemoteError::unknown("Failed to create worktrees directory: " +
                                               error.message()));
        }
    }
    if (!worktree_parent) worktree::ensure_worktrees_excluded(*workdir);

    const BranchStart start =
        TRY(plan_branch(repository, branch, base_branch, allow_offline, token));
    if (start.tip) {
        // The fork point before the branch: a start cut off between the two leaves no branch,
        // and the start run again makes both (a branch that exists is taken as it is).
        if (start.fork_point) {
            TRY(record_fork_point(repository, id, *start.fork_point, warnings));
        }
        TRY(create_branch(repository, branch, start.tip.get()));
    }
    std::vector<std::string> kept = TRY(worktree::add_worktree(repository, id, branch, folder));
    StartWorkResult result =
        make_start_work_result(id, branch, base_branch, repo::shown_path(folder),
                               start.pulled_commits, start.offline_reason);
    result.kept = std::move(kept);
    return result;
}

bool is_refusal(const GitRemoteError& error, std::string_view artifact_id) {
    if (error.kind() != GitRemoteError::Kind::Unknown) return false;
    const std::string& text = error.message();
    return is_under_way_text(text, artifact_id) || lock_files::is_held_text(text) ||
           diff::is_unreadable_index_text(text);
}

Result<void, StopWorkingError> stop_working(const Repository& repository, std::string_view branch,
                                            std::string_view base_branch,
                                            std::optional<std::string> token, bool force) {
    if (branch == base_branch || branch == "main" || branch == "master") {
        return err(StopWorkingError::base_branch());
    }
    auto current = repo::get_current_branch_name(repository);
    if (!current.ok()) return err(StopWorkingError::checkout_failed(std::move(current).error()));
    const std::string name(branch);
    if (*current == branch) {
        // A check that fails counts as dirty: what it could not see may be work.
        auto checked = uncommitted::has_uncommitted_changes(repository);
        if (!checked.ok() && !force) {
            return err(StopWorkingError::check_failed(
                check_failed_text(branch, std::move(checked).error().text())));
        }
        const bool dirty = !checked.ok() || *checked;
        if (dirty && !force) return err(StopWorkingError::uncommitted_changes());
        const std::string base(base_branch);
        // A git command running here, or one cut off, holds a lock the switch needs.
        const std::string references[] = {"refs/heads/" + name, "refs/heads/" + base};
        if (auto held = lock_files::held_refusal(repository, references)) {
            return err(StopWorkingError::check_failed(std::move(*held)));
        }
        const checkout_mark::Owner owner = stop_working_owner(branch);
        auto checked_out = check_out_base(repository, base, force && dirty, owner);
        if (!checked_out.ok()) {
            return err(StopWorkingError::checkout_failed(checked_out.error().text()));
        }
        if (remote::has_remote(repository, remote::ORIGIN)) {
            // The base is only brought up to date; a failure leaves it as it was.
            (void)pull::pull(repository, remote::ORIGIN, base, {.rebase = true, .owner = owner},
                             std::move(token));
        }
    }
    git_reference* raw = nullptr;
    if (git_branch_lookup(&raw, repository.get(), name.c_str(), GIT_BRANCH_LOCAL) < 0) return Ok{};
    const ReferencePtr local(raw);
    const int code = git_branch_delete(local.get());
    if (code < 0) {
        return err(StopWorkingError::delete_failed(
            lock_files::failure_text(repository, last_error(code))));
    }
    return Ok{};
}

std::string check_failed_text(std::string_view branch, std::string_view reason) {
    return "Cannot check " + std::string(branch) +
           " for uncommitted changes: " + std::string(reason) + "; nothing was removed.";
}

Result<void, std::string> check_worktree_removable(const stdfs::path& code_root,
                                                   std::string_view artifact_id) {
    const std::string branch = "artifact/" + std::string(artifact_id);
    auto opened = worktree::open_operative_repo(code_root, artifact_id);
    if (!opened.ok()) return err(check_failed_text(branch, opened.error()));
    if (!*opened) return Ok{};
    // A git command running there would lose its files, and its lock would go with the entry.
    if (auto held = lock_files::held_refusal(**opened, {})) return err(std::move(*held));
    auto holds_work = uncommitted::has_unsaved_work(**opened);
    if (!holds_work.ok()) return err(check_failed_text(branch, holds_work.error().text()));
    if (*holds_work) return err(std::string(WORKTREE_HOLDS_WORK));
    return Ok{};
}

}  // namespace tarvic::git::working

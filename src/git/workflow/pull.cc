// Pull by merge analysis: fast-forward with a safe checkout, or a rebase driven step by step.
#include "git/workflow/pull.h"

#include <git2.h>

#include <functional>
#include <memory>

#include "git/fetch/fetch.h"
#include "git/objects/loose_backend.h"
#include "git/queries/ancestry.h"
#include "git/recovery/checkout_journal.h"
#include "git/recovery/rebase_reflog.h"
#include "git/recovery/sparse_checkout.h"
#include "git/repo.h"
#include "git/workflow/rebase.h"
#include "git/workflow/uncommitted.h"

namespace tarvic::git::pull {
namespace {

using AnnotatedPtr = std::unique_ptr<git_annotated_commit, void (*)(git_annotated_commit*)>;

GitRemoteError classified(int code) { return errors::classify_git2_error(last_error(code)); }

// The failure of a call that walks the history (the merge analysis, the rebase's list of
// commits): a commit the repository lacks is its damage, never an origin gone.
GitRemoteError walk_failed(const Repository& repository, int code) {
    return errors::classify_git2_error(walk_error(repository.get(), code));
}

constexpr std::string_view REBASE_IN_PROGRESS =
    "Cannot pull: a rebase is in progress. Continue or abort it first.";

// The mark of one of the pull's checkouts, when the pull has an owner to name in it; without one
// the checkouts run as they are.
class Marked {
  public:
    static Result<Marked, GitRemoteError> begin(const Repository& repository,
                                                const std::optional<checkout_mark::Owner>& owner,
                                                checkout_mark::Kind kind, const ObjectId& from,
                                                const ObjectId& to, const std::string& branch_ref) {
        if (!owner) return Marked();
        auto underway = checkout_mark::MarkedCheckout::begin(
            repository, {*owner, kind, from, to, branch_ref, branch_ref, {}});
        if (!underway.ok()) return err(GitRemoteError::unknown(underway.error().text()));
        return Marked(std::move(underway).value());
    }

    // Checks the commit's tree out with the strategy; libgit2's code.
    int check_out(const Repository& repository, const git_object* commit, unsigned int strategy) {
        if (m_underway) return m_underway->check_out(commit, strategy);
        git_checkout_options options;
        git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
        options.checkout_strategy = strategy;
        return git_checkout_tree(repository.get(), commit, &options);
    }

    // Calls `change`, which takes git's lock of `file`, recorded in the mark.
    int locked(std::string_view file, const std::function<int()>& change) {
        return m_underway ? m_underway->locked(file, change) : change();
    }

    // checkout_mark::move_reference, its lock recorded in the mark.
    int move_reference(const Repository& repository, const std::string& name, const ObjectId& to,
                       const ObjectId& from, const std::string& message) {
        if (m_underway) return m_underway->move_reference(name, to, from, message);
        return checkout_mark::move_reference(repository, name, to, from, message);
    }

    // Starts a rebase of the checked-out branch onto `upstream` on disk: its checkout recorded,
    // the index's lock held through it and the index written apart. The rebase it made is let go
    // at once, as its options name a recorder that lives only here: its operations are driven on
    // the rebase opened afresh.
    int start_rebase(const Repository& repository, const git_annotated_commit* upstream) {
        git_rebase_options options;
        git_rebase_options_init(&options, GIT_REBASE_OPTIONS_VERSION);
        std::optional<checkout_journal::Recorder> recorder;
        if (m_underway) {
            if (const int held = m_underway->hold_index(); held < 0) return held;
            options.checkout_options.checkout_strategy |= GIT_CHECKOUT_DONT_WRITE_INDEX;
            recorder.emplace(m_underway->fd(), repository.workdir().value_or(""));
            recorder->install(options.checkout_options);
        }
        git_rebase* raw = nullptr;
        const int code = locked("HEAD", [&] {
            return git_rebase_init(&raw, repository.get(), nullptr, upstream, nullptr, &options);
        });
        const RebasePtr started(raw);
        if (code < 0 || !m_underway) return code;
        return m_underway->write_index();
    }

    Result<void, GitRemoteError> done() {
        if (!m_underway) return Ok{};
        auto removed = m_underway->done();
        if (!removed.ok()) return err(GitRemoteError::unknown(removed.error().text()));
        return Ok{};
    }
    // Takes the checkout back after `error`, which it answers.
    GitRemoteError take_back(GitRemoteError error) {
        if (m_underway) m_underway->take_back();
        return error;
    }

  private:
    Marked() = default;
    explicit Marked(checkout_mark::MarkedCheckout underway) : m_underway(std::move(underway)) {}

    std::optional<checkout_mark::MarkedCheckout> m_underway;
};

Result<AnnotatedPtr, GitRemoteError> annotated(const Repository& repository,
                                               const ObjectId& commit) {
    git_oid oid;
    commit.to(oid);
    git_annotated_commit* raw = nullptr;
    const int code = git_annotated_commit_lookup(&raw, repository.get(), &oid);
    if (code < 0) return err(classified(code));
    return AnnotatedPtr(raw, git_annotated_commit_free);
}

// Checks the commit's tree out over HEAD's with the SAFE strategy (files changed both locally and
// on the way make it fail without touching anything), then moves the checked-out branch there
// (HEAD follows), from `old_tip`, where the sync found it when it decided: a branch another
// command moved since is left as it is, nothing changed.
Result<void, GitRemoteError> advance_branch(const Repository& repository,
                                            const std::string& branch_ref, const ObjectId& old_tip,
                                            const ObjectId& target, const std::string& message,
                                            const std::optional<checkout_mark::Owner>& owner) {
    git_oid target_oid;
    target.to(target_oid);
    git_commit* commit_raw = nullptr;
    int code = git_commit_lookup(&commit_raw, repository.get(), &target_oid);
    if (code < 0) return err(classified(code));
    const CommitPtr commit(commit_raw);
    // A sparse working tree the checkout cannot be made in is refused before anything is marked.
    if (auto checked = sparse_checkout::check(repository, old_tip, target); !checked.ok()) {
        return err(GitRemoteError::unknown("Cannot pull: " + checked.error().text()));
    }
    // Marked first: a command of the artifact started from here on refuses.
    Marked marked = TRY(Marked::begin(repository, owner, checkout_mark::Kind::Advance, old_tip,
                                      target, branch_ref));
    git_reference* raw = nullptr;
    code = git_reference_lookup(&raw, repository.get(), branch_ref.c_str());
    if (code < 0) {
        TRY(marked.done());
        return err(classified(code));
    }
    const ReferencePtr branch(raw);
    const git_oid* found = git_reference_target(branch.get());
    if (found == nullptr || ObjectId::from(*found) != old_tip) {
        TRY(marked.done());
        return err(GitRemoteError::unknown(
            branch_ref.substr(branch_ref.starts_with("refs/heads/") ? 11 : 0) +
            " moved while the sync ran; nothing was changed. Run the sync again."));
    }
    code = marked.check_out(repository, reinterpret_cast<const git_object*>(commit.get()),
                            GIT_CHECKOUT_SAFE);
    // A refusal over changed files comes before any file is written.
    if (code == GIT_ECONFLICT) {
        TRY(marked.done());
        return err(GitRemoteError::unknown(std::string(UNCOMMITTED_MESSAGE)));
    }
    if (code == 0) code = marked.move_reference(repository, branch_ref, target, old_tip, message);
    if (code < 0) return err(marked.take_back(classified(code)));
    TRY(marked.done());
    return Ok{};
}

Result<PullOutcome, GitRemoteError> fast_forward(const Repository& repository,
                                                 const std::string& branch_ref,
                                                 const ObjectId& old_tip,
                                                 const ObjectId& remote_tip,
                                                 const std::optional<checkout_mark::Owner>& owner) {
    TRY(advance_branch(repository, branch_ref, old_tip, remote_tip, "pull: fast-forward", owner));
    auto count = ancestry::count_commits_between(repository, remote_tip, old_tip);
    return PullOutcome{count.ok() ? *count : 0, false, remote_tip};
}

// The rebase's commits made in memory, touching neither the working tree nor the index: the
// branch then moves once to the last of them. None when an operation conflicts, which the rebase
// on disk then replays to leave its state where a person can resolve it.
Result<std::optional<PullOutcome>, GitRemoteError> rebase_in_memory(
    const Repository& repository, const std::string& branch_ref, const AnnotatedPtr& upstream,
    const git_signature* committer, const std::optional<checkout_mark::Owner>& owner) {
    // The branch as the rebase takes it up (it rebases what HEAD names).
    const ObjectId started =
        TRY_MAP(repo::resolve_commit(repository, branch_ref), errors::classify_git2_error);
    git_rebase_options options;
    git_rebase_options_init(&options, GIT_REBASE_OPTIONS_VERSION);
    options.inmemory = 1;
    git_rebase* raw = nullptr;
    int code = git_rebase_init(&raw, repository.get(), nullptr, upstream.get(), nullptr, &options);
    if (code < 0) return err(walk_failed(repository, code));
    const RebasePtr rebase(raw);
    ObjectId tip = ObjectId::from(*git_annotated_commit_id(upstream.get()));
    std::uint64_t applied = 0;
    git_rebase_operation* operation = nullptr;
    while ((code = git_rebase_next(&operation, rebase.get())) == 0) {
        git_index* index_raw = nullptr;
        code = git_rebase_inmemory_index(&index_raw, rebase.get());
        if (code < 0) return err(classified(code));
        const IndexPtr index(index_raw);
        if (git_index_has_conflicts(index.get())) return std::optional<PullOutcome>();
        git_oid commit_id;
        code = git_rebase_commit(&commit_id, rebase.get(), nullptr, committer, nullptr, nullptr);
        if (code == 0) tip = ObjectId::from(commit_id);
        if (code < 0 && code != GIT_EAPPLIED) return err(classified(code));
        ++applied;
    }
    if (code != GIT_ITEROVER) return err(classified(code));
    const std::string message = rebase_reflog::finished_entry(
        branch_ref, ObjectId::from(*git_annotated_commit_id(upstream.get())));
    TRY(advance_branch(repository, branch_ref, started, tip, message, owner));
    return std::optional<PullOutcome>(PullOutcome{applied, false, tip});
}

// Refuses a rebase that stops at a conflict in a working tree that leaves files out.
Result<void, GitRemoteError> refuse_sparse_rebase(const Repository& repository) {
    git_index* raw = nullptr;
    const int code = git_repository_index(&raw, repository.get());
    if (code < 0) return err(classified(code));
    const IndexPtr index(raw);
    if (!sparse_checkout::may_leave_out(sparse_checkout::Definition::of(repository), index.get())) {
        return Ok{};
    }
    const std::string workdir = repo::shown_workdir(repository);
    return err(GitRemoteError::unknown(
        "Cannot pull: the rebase stops at a conflict, and " + workdir +
        " is a sparse checkout, whose files left out a rebase here would write. Nothing was "
        "changed; run `git pull --rebase` in " +
        workdir +
        " and resolve the conflict there, or run `git sparse-checkout disable` and try again."));
}

Result<PullOutcome, GitRemoteError> rebase_onto(const Repository& repository,
                                                const std::string& branch_ref,
                                                const AnnotatedPtr& upstream,
                                                const std::optional<checkout_mark::Owner>& owner) {
    auto dirty = uncommitted::has_uncommitted_changes(repository, uncommitted::Reserved::Count);
    if (!dirty.ok()) return err(errors::classify_git2_error(dirty.error()));
    if (*dirty) return err(GitRemoteError::unknown(std::string(UNCOMMITTED_MESSAGE)));

    // The identity first: a rebase is not started that could not commit.
    git_signature* signature_raw = nullptr;
    int code = git_signature_default(&signature_raw, repository.get());
    if (code < 0) {
        return err(GitRemoteError::unknown("Failed to get signature: " + last_error(code).text()));
    }
    const SignaturePtr committer(signature_raw);
    if (auto done =
            TRY(rebase_in_memory(repository, branch_ref, upstream, committer.get(), owner))) {
        return *done;
    }

    // libgit2's rebase checks its steps out as a whole, and would write the files a sparse working
    // tree leaves out.
    TRY(refuse_sparse_rebase(repository));
    // Starting the rebase checks the upstream out in place under git's `index.lock`, taken here;
    // each step after it holds the lock through its own checkout, taken by libgit2.
    const ObjectId onto = ObjectId::from(*git_annotated_commit_id(upstream.get()));
    const ObjectId tip =
        TRY_MAP(repo::resolve_commit(repository, branch_ref), errors::classify_git2_error);
    Marked marked =
        TRY(Marked::begin(repository, owner, checkout_mark::Kind::Rebase, tip, onto, branch_ref));
    code = marked.start_rebase(repository, upstream.get());
    if (code < 0) return err(marked.take_back(classified(code)));
    TRY(marked.done());
    auto driven = rebase::drive_marked_steps(repository, owner, committer.get(), true);
    if (!driven.ok()) return err(GitRemoteError::unknown(driven.error().text()));
    const RebaseStepsOutcome outcome = std::move(driven).value();
    if (const auto* completed = std::get_if<RebaseCompleted>(&outcome)) {
        return PullOutcome{completed->applied, false, completed->tip};
    }
    if (const auto* failed = std::get_if<RebaseFailed>(&outcome)) {
        return err(errors::classify_git2_error(failed->error));
    }
    return err(GitRemoteError::conflicts());
}

}  // namespace

Result<void, GitRemoteError> require_current_branch(const Repository& repository,
                                                    std::string_view branch,
                                                    std::string_view action) {
    auto current = repo::get_current_branch_name(repository);
    if (!current.ok()) return err(GitRemoteError::unknown(std::move(current).error()));
    if (*current != branch) {
        return err(GitRemoteError::unknown("Cannot " + std::string(action) +
                                           ": the current branch is '" + *current + "', not '" +
                                           std::string(branch) + "'."));
    }
    return Ok{};
}

Result<PullOutcome, GitRemoteError> pull(const Repository& repository, std::string_view remote,
                                         std::string_view branch, PullOptions options,
                                         std::optional<std::string> token) {
    TRY(require_current_branch(repository, branch));
    TRY(fetch::fetch_branch(repository, remote, branch, std::move(token)));
    return pull_post_fetch(repository, remote, branch, options);
}

Result<PullOutcome, GitRemoteError> pull_post_fetch(const Repository& repository,
                                                    std::string_view remote,
                                                    std::string_view branch, PullOptions options) {
    TRY(require_current_branch(repository, branch));
    if (repo::check_rebase_in_progress(repository)) {
        return err(GitRemoteError::unknown(std::string(REBASE_IN_PROGRESS)));
    }
    const std::string remote_ref =
        "refs/remotes/" + std::string(remote) + "/" + std::string(branch);
    auto remote_tip = repo::resolve_commit(repository, remote_ref);
    if (!remote_tip.ok()) return err(errors::classify_git2_error(remote_tip.error()));
    const AnnotatedPtr upstream = TRY(annotated(repository, *remote_tip));

    // The branch as the analysis finds it: a fast-forward moves it from there only.
    const std::string branch_ref = "refs/heads/" + std::string(branch);
    const ObjectId head =
        TRY_MAP(repo::resolve_commit(repository, branch_ref), errors::classify_git2_error);
    git_merge_analysis_t analysis = GIT_MERGE_ANALYSIS_NONE;
    git_merge_preference_t preference = GIT_MERGE_PREFERENCE_NONE;
    const git_annotated_commit* heads[] = {upstream.get()};
    const int code = git_merge_analysis(&analysis, &preference, repository.get(), heads, 1);
    if (code < 0) return err(walk_failed(repository, code));
    if ((analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) != 0) return PullOutcome{0, true};
    if ((analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) != 0) {
        return fast_forward(repository, branch_ref, head, *remote_tip, options.owner);
    }
    if (options.ff_only) {
        return err(GitRemoteError::unknown("Cannot fast-forward: branches have diverged"));
    }
    if (options.rebase) {
        return rebase_onto(repository, branch_ref, upstream, options.owner);
    }
    return err(
        GitRemoteError::unknown("Cannot pull: neither a rebase nor a fast-forward was asked"));
}

}  // namespace tarvic::git::pull

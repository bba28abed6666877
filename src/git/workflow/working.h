// Starting and stopping work on an artifact: its branch "artifact/{id}" (taken from origin's copy
// when there is one, else cut from the base), its linked worktree and its fork point; and taking
// them down again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {

class Repository;

// Why origin was not consulted when the branch was made.
enum class OfflineReason {
    // The repository has no remote "origin".
    NoRemoteConfigured,
    // Both fetches failed and the caller allowed working offline.
    NetworkUnreachable,
};

// "noRemoteConfigured", "networkUnreachable".
std::string_view offline_reason_name(OfflineReason reason);

struct StartWorkResult {
    std::string artifact_id;
    // "artifact/{id}".
    std::string branch;
    // As passed in.
    std::string base_branch;
    // Always present when starting succeeds (ill-formed UTF-8 replaced).
    std::optional<std::string> worktree_path;
    // When the branch was made from origin's copy: that copy's commits beyond its merge base with
    // the base; else 0.
    std::uint64_t pulled_commits = 0;
    bool switched_to_existing = false;
    // Absent when origin was consulted, and when an existing branch or worktree was reused.
    std::optional<OfflineReason> offline_reason;
    // Files of an unfinished worktree given back that hold something else than the branch's
    // version, kept as they are.
    std::vector<std::string> kept;

    friend bool operator==(const StartWorkResult&, const StartWorkResult&) = default;
};

// The refusals of stopping work.
class StopWorkingError {
  public:
    enum class Kind { BaseBranch, UncommittedChanges, CheckFailed, CheckoutFailed, DeleteFailed };

    static StopWorkingError base_branch() { return StopWorkingError(Kind::BaseBranch, {}); }
    static StopWorkingError uncommitted_changes() {
        return StopWorkingError(Kind::UncommittedChanges, {});
    }
    // Whether the checkout holds work could not be told: the whole refusal text.
    static StopWorkingError check_failed(std::string text) {
        return StopWorkingError(Kind::CheckFailed, std::move(text));
    }
    static StopWorkingError checkout_failed(std::string message) {
        return StopWorkingError(Kind::CheckoutFailed, std::move(message));
    }
    static StopWorkingError delete_failed(std::string message) {
        return StopWorkingError(Kind::DeleteFailed, std::move(message));
    }

    Kind kind() const { return m_kind; }
    // "Cannot delete the base branch", "Cannot delete branch with uncommitted changes. Commit or
    // stash your changes first.", working::check_failed_text, "Checkout failed: {}", "Delete
    // failed: {}".
    std::string text() const;

    friend bool operator==(const StopWorkingError&, const StopWorkingError&) = default;

  private:
    StopWorkingError(Kind kind, std::string message)
        : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind;
    std::string m_message;
};

}  // namespace tarvic::git

namespace tarvic::git::working {

// The refusal to remove a worktree that holds work.
inline constexpr std::string_view WORKTREE_HOLDS_WORK =
    "Cannot remove worktree with uncommitted changes. Commit or stash your changes first.";

// The refusal when whether `branch`'s checkout holds work cannot be told: "Cannot check {branch}
// for uncommitted changes: {reason}; nothing was removed."
std::string check_failed_text(std::string_view branch, std::string_view reason);

// The result's fields from their parts; `switched_to_existing` is always false.
StartWorkResult make_start_work_result(std::string_view artifact_id, std::string_view branch,
                                       std::string_view base_branch,
                                       std::optional<std::string> worktree_path,
                                       std::uint64_t pulled_commits,
                                       std::optional<OfflineReason> offline_reason);

// The base branch's commit: "refs/heads/{}" first for names starting with "artifact/",
// "refs/remotes/origin/{}" first otherwise; none when neither resolves.
std::optional<ObjectId> resolve_base_oid(const Repository& repository, std::string_view base);

// Gives the artifact its branch and worktree ("{worktree_parent}/{id}", by default
// "{workdir}/.worktrees/{id}", excluded from git status). An existing worktree is answered as it
// is; an existing local branch is reused; otherwise the branch is taken from origin's copy of it
// (fetched first, with the base) or cut from the base, its fork point recorded before the branch
// is made. Without `allow_offline` a start where neither fetch succeeds fails (AuthRequired when
// the base fetch asked for credentials, else NetworkError "Failed to fetch: {}"). A fork point
// that cannot be written is reported on `warnings` and does not stop the start, unless its lock
// is in the way. An id the artifact-id check refuses fails before anything is formed from it. The
// start holds the artifact's lock throughout (ArtifactLock: while another command of the
// artifact holds it, the start fails at once with checkout_mark::under_way_text naming that
// command), and none starts while the branch's or its fork point's reference, or origin's copy
// of the branch or of the base, is locked (lock_files::held_text, also for a lock the fetch or
// the fork point's write meets, FETCH_HEAD's among them). An unfinished worktree it takes over
// whose index libgit2 cannot read is refused before anything changes
// (diff::unreadable_index_text, "Cannot start working: …").
Result<StartWorkResult, GitRemoteError> start_working(
    const std::filesystem::path& code_root, std::string_view artifact_id,
    std::string_view base_branch, const std::optional<std::filesystem::path>& worktree_parent,
    bool allow_offline, std::optional<std::string> token, std::ostream& warnings);

// Whether start_working's failure is a refusal in a sentence of its own: another command of the
// artifact under way, a git lock file in the way, or an index libgit2 cannot read.
bool is_refusal(const GitRemoteError& error, std::string_view artifact_id);

// Deletes the local branch (a missing one counts as deleted). The base branch, "main" and
// "master" are refused. When the branch is checked out at the repository, the base is checked out
// first (refused over uncommitted changes unless forced, and when they cannot be checked for; a
// forced checkout then discards them) and, when origin exists, pulled with rebase, whose outcome
// is ignored.
Result<void, StopWorkingError> stop_working(const Repository& repository, std::string_view branch,
                                            std::string_view base_branch,
                                            std::optional<std::string> token, bool force);

// Fails with WORKTREE_HOLDS_WORK when the artifact's registered worktree has changes to tracked
// files, conflicts or untracked files (ignored files do not count), with lock_files::held_text
// while its own index.lock or HEAD.lock exists, and with check_failed_text when it cannot be
// opened or its status cannot be read. No worktree, nothing to refuse.
Result<void, std::string> check_worktree_removable(const std::filesystem::path& code_root,
                                                   std::string_view artifact_id);

}  // namespace tarvic::git::working

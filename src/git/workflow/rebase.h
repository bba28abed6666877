// Rebases driven one operation at a time: a conflict pauses the rebase with its state in the git
// directory, where a person or an agent resolves it; continue and abort pick that state up again
// in a later process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"
#include "git/recovery/checkout_mark.h"

struct git_rebase;

namespace tarvic::git {

template <>
void GitFree<git_rebase>::operator()(git_rebase* object) const;
using RebasePtr = GitPtr<git_rebase>;

class Repository;

// How driving the operations of a rebase ended.
struct RebaseCompleted {
    // The start count plus the operations processed (those already applied upstream included).
    std::uint64_t applied = 0;
    // The commit the rebased branch ends on: the last one the rebase made, else where it began
    // (every operation already applied upstream).
    std::optional<ObjectId> tip = std::nullopt;
    friend bool operator==(const RebaseCompleted&, const RebaseCompleted&) = default;
};
struct RebaseConflict {
    // The summary of the commit that stopped, "(no message)" when it has none, none when the
    // commit cannot be read.
    std::optional<std::string> commit_summary;
    // 1-based number of the stopping operation, counted from the start count.
    std::uint64_t step = 0;
    std::uint64_t total_steps = 0;
    friend bool operator==(const RebaseConflict&, const RebaseConflict&) = default;
};
struct RebaseFailed {
    GitError error;
};
using RebaseStepsOutcome = std::variant<RebaseCompleted, RebaseConflict, RebaseFailed>;

// The error of continuing and aborting a rebase.
class RebaseError {
  public:
    enum class Kind { NoRebaseInProgress, StartedOutside, ConflictsRemain, Message };

    static RebaseError no_rebase_in_progress() { return RebaseError(Kind::NoRebaseInProgress); }
    static RebaseError started_outside() { return RebaseError(Kind::StartedOutside); }
    static RebaseError conflicts_remain() { return RebaseError(Kind::ConflictsRemain); }
    static RebaseError message(std::string text) {
        RebaseError error(Kind::Message);
        error.m_text = std::move(text);
        return error;
    }

    Kind kind() const { return m_kind; }
    // "No rebase is currently in progress.", "This rebase was started outside of Tarvic. …",
    // "Conflicts remain — resolve all conflicts before continuing." or the message itself.
    std::string text() const;

    friend bool operator==(const RebaseError&, const RebaseError&) = default;

  private:
    explicit RebaseError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::string m_text;
};

}  // namespace tarvic::git

namespace tarvic::git::rebase {

// Applies the remaining operations of the rebase, committing each with its author and message
// and the given committer; an operation whose change is already applied is skipped and counted.
// Stops at the first operation that leaves a conflict in the index (the rebase stays in
// progress); when all are applied, finishes the rebase and checks HEAD out with force. With
// `abort_on_error`, a failing commit aborts the rebase before the failure is returned.
RebaseStepsOutcome drive_rebase_steps(const Repository& repository, git_rebase* rebase,
                                      const git_signature* committer, bool abort_on_error,
                                      std::uint64_t start_count);

// Opens the rebase in progress and drives its remaining operations as drive_rebase_steps does;
// for a command of an artifact (`owner`), under a mark of their own (checkout_mark::Kind::Step),
// each step recorded before it begins, the files each checkout writes and the git locks each
// call takes, so that a step cut off is taken back by that command run again, never taken for
// the step's work; a step that fails is taken back at once. Each step's checkout runs under the
// index's lock the command holds until the step's index is in place, and the finish moves the
// branch and HEAD through locks recorded as written: the command run again after a cut at any
// of them takes the lock over.
Result<RebaseStepsOutcome, RebaseError> drive_marked_steps(
    const Repository& repository, const std::optional<checkout_mark::Owner>& owner,
    const git_signature* committer, bool abort_on_error);

// Picks up the rebase in progress at the path after its conflicts were resolved: stages the
// conflicted paths (removing deleted ones; a file that still carries conflict markers stays
// conflicted), refuses while conflicts remain, stages every other change of the working tree
// (untracked files included), commits the paused operation and drives the rest. True when a
// later operation paused again. Nothing is staged when no rebase is in progress or the rebase is
// one this library cannot resume. A rebase whose finish was cut off after it moved the branch is
// finished at once, nothing staged or replayed (rebase_state::finish_cut_off).
// The remaining operations are driven as drive_marked_steps does for `owner`.
Result<bool, RebaseError> rebase_continue(
    const std::filesystem::path& repo_path,
    const std::optional<checkout_mark::Owner>& owner = std::nullopt);

// Aborts the rebase in progress at the path and checks HEAD out with force. The branch's reflog
// is left as the rebase found it: a finish cut off may have written an entry there, for a move
// made or not, that sync's classification would take for origin's commits held by the branch.
Result<void, RebaseError> rebase_abort(const std::filesystem::path& repo_path);

// Of `paths` (files a finished cut-off step kept), those an abort at the path left as they are:
// still there and untracked, as an abort checks out and removes only tracked paths.
std::vector<std::string> left_by_abort(const std::filesystem::path& repo_path,
                                       std::span<const std::string> paths);

// The error of opening a rebase: StartedOutside for one libgit2 cannot resume (git's interactive
// rebase), else "Failed to open rebase: {}".
RebaseError map_rebase_open_err(GitError error);

// The rebase in progress in the repository, opened; failures mapped as above.
Result<RebasePtr, RebaseError> open_rebase(const Repository& repository);

// rebase_continue's refusal when a step cut off was taken back and files changed since: they are
// no resolution of a stopped step, and a step taken over them would leave them out. `command` is
// the one going on with the rebase: "Cannot continue the rebase: files were changed since the
// cut-off sync was finished. Put those changes aside (for instance with `git stash`) and run sync
// again.", for any other command "… since the cut-off step was taken back. … run {command} again."
std::string changed_since_taken_back(std::string_view command);

// Name and e-mail address of the committer when the repository names none.
inline constexpr std::string_view FALLBACK_COMMITTER_NAME = "Tarvic";
inline constexpr std::string_view FALLBACK_COMMITTER_EMAIL = "tarvic@localhost";

}  // namespace tarvic::git::rebase

// Staging everything in the working tree and the plain commit of the sync pipeline.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::staging {

// Name used when no configuration has "user.name", and e-mail address when none has
// "user.email".
inline constexpr std::string_view FALLBACK_NAME = "Tarvic User";
inline constexpr std::string_view FALLBACK_EMAIL = "tarvic@localhost";

// "user.name" and "user.email" of the repository's configuration (each with its fallback) and the
// current time. Fails with "Failed to create signature: {}".
Result<SignaturePtr, std::string> get_signature(const Repository& repository);

// What stops a commit: it would take unmerged entries as they stand (conflict markers and all),
// end a paused rebase behind its back, or conclude a merge, cherry-pick or revert that git
// stopped (whose own state, MERGE_HEAD and the like, a commit of ours would leave behind).
enum class CommitBlocker {
    UnresolvedConflicts,
    RebaseInProgress,
    MergeInProgress,
    CherryPickInProgress,
    RevertInProgress,
};

// The merge, cherry-pick or revert that git stopped in this repository's (or worktree's) git
// directory; none otherwise, a rebase included.
std::optional<CommitBlocker> stopped_operation(const Repository& repository);

// Why no commit may be made in the repository now: a stopped merge, cherry-pick or revert first,
// then unmerged index entries, then a rebase under way; none when a commit may be made. An index
// that cannot be read fails with `index_failure` before git's error text.
Result<std::optional<CommitBlocker>, std::string> commit_blocker(const Repository& repository,
                                                                 std::string_view index_failure);

// The refusal for `branch`: "{branch} has unresolved conflicts. Resolve them, then run sync
// without a message to continue (or abort the rebase); nothing was committed.", "{branch} has a
// rebase in progress. Run sync without a message to continue it (or abort the rebase); nothing
// was committed." or "{branch} has a {merge|cherry-pick|revert} in progress. Finish or abort it
// with git; nothing was committed."
std::string commit_blocker_text(CommitBlocker blocker, std::string_view branch);
// "conflicts_unresolved", "rebase_in_progress" or "operation_in_progress".
std::string_view commit_blocker_status(CommitBlocker blocker);

// Whether "add everything" leaves the index entry of `path` as it is, as git does: an entry marked
// skip-worktree (outside a sparse checkout, its file absent on purpose) or assume-unchanged.
bool left_as_is(git_index* index, const char* path);

// Adds everything matching "." to the index as `git add -A` does (ignored files stay out, entries
// left_as_is are not touched) and writes it. Fails with "Failed to get repository index: {}",
// "Failed to stage files: {}" or "Failed to write index: {}" (lock_files::held_text alone for the
// index's lock, here and below).
Result<void, std::string> stage_all(const Repository& repository);

// Stages everything matching "*" (as stage_all does), writes the index and then the tree, and looks
// the tree up. The two commit paths name the first two failures differently: `index_failure` and
// `add_failure` prefix git's error text; the others are "Failed to write index: {}", "Failed to
// write tree: {}" and "Failed to find tree: {}".
Result<TreePtr, std::string> stage_into_tree(const Repository& repository,
                                             std::string_view index_failure,
                                             std::string_view add_failure);

// Stages everything matching "*" and commits it on HEAD with the message as given (a root commit
// in a repository without commits). Texts: those of get_signature, "Failed to get repository
// index: {}", "Failed to add files to index: {}", "Failed to write index: {}", "Failed to write
// tree: {}", "Failed to find tree: {}", "Failed to create commit: {}" (lock_files::held_text
// alone for a lock of HEAD or its branch).
Result<ObjectId, std::string> create_commit(const Repository& repository, std::string_view message);

}  // namespace tarvic::git::staging

// What a rebase in progress keeps in its folder (`rebase-merge` in the git directory) beside what
// libgit2 reads back of it: the branch it rebases, the commits it made, and whether its finish
// was cut off after it moved the branch. A rebase's finish (libgit2's, and this program's as it
// does it) moves the branch, then makes HEAD name it, then removes the folder, each in a step of
// its own; a cut between them leaves a rebase that libgit2 can no longer finish (the branch is
// not where the rebase took it up).
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

struct git_rebase;

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::rebase_state {

// The full name of the branch the rebase in progress rebases; empty when its state names none.
std::string rebased_branch(const Repository& repository);

// Whether the rebase's current operation has its commit already (listed in the state's
// "rewritten"), or none was started.
bool current_committed(const Repository& repository, git_rebase* rebase);

// Whether the rebase's finish was cut off after it moved the branch: every operation was taken
// and its change is in HEAD (the last one committed, or its change found applied already: the
// index, free of conflicts, holds HEAD's tree), the branch stands at the commit the finish moves
// it to (the last one the rebase made, else the one it rebases onto), and HEAD names that commit,
// detached, or names the branch again. Not where any of it cannot be read.
bool finish_cut_off(const Repository& repository, git_rebase* rebase);

// Carries such a finish through: HEAD made to name the branch (where it does not yet), then the
// rebase's state removed. Nothing else changes: the files stay as they are.
Result<void, GitError> carry_finish_through(const Repository& repository);

// Copies the notes of the commits the rebase made again to the commits it made, as libgit2's
// finish does: where git's `notes.rewriteRef` names the notes and `notes.rewrite.rebase` is not
// false, each note of a commit the state's "rewritten" lists goes to the commit made from it,
// with its author and message, committed by the repository's default identity. Answers
// libgit2's code, its error set (a note already there: GIT_EEXISTS).
int copy_notes(const Repository& repository);

// Removes the rebase's state.
Result<void, GitError> remove(const Repository& repository);

}  // namespace tarvic::git::rebase_state

// The commits a shallow clone's history stops at, listed in the "shallow" file of its common git
// directory, and a repository handle that reads them as git does: as commits without parents. git
// grafts them so; libgit2 1.5 reads no such file, and every walk it makes (a merge base, a revision
// walk, a rebase's list of commits, the push's walk) and every walk of this program goes on to a
// parent the clone does not hold and fails ("object not found").
#pragma once

#include <unordered_set>

#include "git/handles.h"

struct git_repository;

namespace tarvic::git {

using ObjectIds = std::unordered_set<ObjectId, ObjectIdHash>;

// The commits the "shallow" file of the repository's common git directory lists (none for a
// repository that is no shallow clone, or whose file cannot be read).
ObjectIds shallow_commits(git_repository* repository);

// Where the repository is a shallow clone, puts a backend before every other of its object
// database that answers a read of each such commit with its parent lines taken out, as the
// other backends read it: every reader of the handle, libgit2's walks among them, then finds the
// history ending there. What a handle so made reads of those commits is not what is stored, so a
// handle that copies objects elsewhere (an origin a fetch reads) must not have it. Returns
// libgit2's code.
int read_shallow_commits_as_git_does(git_repository* repository);

}  // namespace tarvic::git

// Throwing away uncommitted work.
#pragma once

#include "base/result.h"
#include "git/errors.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::revert {

// Hard-resets to HEAD's commit, then checks HEAD out again removing untracked files; ignored files
// and the files of the reserved ".tarvic" folder stay (the index forgets that folder's staged
// changes, its files keep them). The first failing step's error.
Result<void, GitError> discard_uncommitted_changes(const Repository& repository);

}  // namespace tarvic::git::revert

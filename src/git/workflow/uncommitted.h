// Whether a working tree holds work that is not committed: the test that guards pushing, pulling
// and stopping work before anything could be lost.
#pragma once

#include "base/result.h"
#include "git/errors.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::uncommitted {

// Whether paths beginning with ".tarvic" (the product's reserved directory) count.
enum class Reserved { Skip, Count };

// Whether a tracked file differs from HEAD in the index or the working tree, or the index holds a
// conflict. Untracked and ignored files do not count. The status list's failure is git's error.
Result<bool, GitError> has_uncommitted_changes(const Repository& repository,
                                               Reserved reserved = Reserved::Skip);

// Whether anything but ignored files would be lost with the working tree: a change to a tracked
// file, a conflict or an untracked file, the reserved directory included.
Result<bool, GitError> has_unsaved_work(const Repository& repository);

}  // namespace tarvic::git::uncommitted

// Commits and their trees looked up by id, with libgit2's failure as its display text: the
// lookups every diff and history query starts from.
#pragma once

#include <string>

#include "base/result.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::objects {

// The error libgit2 recorded for the failed call that returned `code`, as GitError::text().
std::string failure_text(int code);

Result<CommitPtr, std::string> commit(const Repository& repository, const ObjectId& id);
Result<TreePtr, std::string> commit_tree(const Repository& repository, const ObjectId& id);

}  // namespace tarvic::git::objects

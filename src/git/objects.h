// Commits and their trees looked up by id, with libgit2's failure as its display text: the
// lookups every diff and history query starts from; and a blob's bytes as a checkout writes them.
#pragma once

#include <string>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

struct git_repository;

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::objects {

// The error libgit2 recorded for the failed call that returned `code`, as GitError::text().
std::string failure_text(int code);

Result<CommitPtr, std::string> commit(const Repository& repository, const ObjectId& id);
Result<TreePtr, std::string> commit_tree(const Repository& repository, const ObjectId& id);

// What a checkout of `commit` writes at `path` for the blob: its bytes through the filters that
// commit's attributes give the path, binary content included (a `text` attribute converts that
// too).
Result<std::string, GitError> checked_out_bytes(git_repository* repository, const ObjectId& blob,
                                                const std::string& path, const ObjectId& commit);

}  // namespace tarvic::git::objects

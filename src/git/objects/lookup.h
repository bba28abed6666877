// Commits and their trees looked up by id, with libgit2's failure as its display text: the
// lookups every diff and history query starts from; a blob's bytes as a checkout writes them, and
// a working tree file's blob id as git stores it.
#pragma once

#include <optional>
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

// The blob id of the working tree's file at `path`, cleaned as git stores it (the to-repository
// filters of the path, as `git add` applies them): a file with a version's id is that version in
// git's sense, whatever bytes a checkout would write for it. None when the file cannot be read or
// cleaned.
std::optional<ObjectId> cleaned_id(git_repository* repository, const std::string& path);

// Whether the repository's configuration lets the executable bit count (core.fileMode).
bool file_modes_count(git_repository* repository);

}  // namespace tarvic::git::objects

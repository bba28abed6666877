// Bringing a working tree that a checkout left half-way between commits to one of them, without
// losing a file that someone changed since.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::settle {

// Brings the tracked files to `target`'s tree. Only the paths whose version differs between
// `target` and one of the `known` commits (those the checkout went between) are looked at: a file
// that holds its version in one of these commits (absent counts where a commit has none), or the
// start of one (the file the checkout was writing when it was cut off), is what the checkout left,
// and gets target's version; any other was changed since by someone else and is kept as it is.
// The index gets target's entries for all those paths. Answers the kept paths in byte order.
Result<std::vector<std::string>, GitError> settle(const Repository& repository,
                                                  const ObjectId& target,
                                                  std::span<const ObjectId> known);

}  // namespace tarvic::git::settle

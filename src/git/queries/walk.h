// Revision walks in libgit2's default order with nothing hidden: they follow every parent, so
// dates change nothing. A walk that hides commits stops by dates; git/queries/ancestry.h says how,
// and lists and counts what one tip has that others lack without it.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::walk {

// Visits every commit reachable from `start`. Creating the walker, pushing and the first walk
// error end the walk with git's error.
Result<void, GitError> each(const Repository& repository, const ObjectId& start,
                            const std::function<void(const ObjectId&)>& visit);

// The number of items such a walk yields, errors included (the walk stops at the first error,
// which counts as one item). A failed push is ignored; 0 when no walker can be created.
std::size_t count_lenient(const Repository& repository, const ObjectId& start);

}  // namespace tarvic::git::walk

// Revision walks in libgit2's default order, shared by the commit counts and lists.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::walk {

// Visits every commit reachable from `start` and not from `hidden` (when given). Creating the
// walker, pushing, hiding and the first walk error end the walk with git's error.
Result<void, GitError> each(const Repository& repository, const ObjectId& start,
                            const ObjectId* hidden,
                            const std::function<void(const ObjectId&)>& visit);
// The same with any number of hidden commits.
Result<void, GitError> each(const Repository& repository, const ObjectId& start,
                            std::span<const ObjectId> hidden,
                            const std::function<void(const ObjectId&)>& visit);

// The number of items such a walk yields, errors included (the walk stops at the first error,
// which counts as one item). A failed push or hide is ignored; 0 when no walker can be created.
std::size_t count_lenient(const Repository& repository, const ObjectId& start,
                          const ObjectId* hidden);

}  // namespace tarvic::git::walk

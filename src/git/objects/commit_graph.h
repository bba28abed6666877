// Counting the commits reachable from a tip with git's commit-graph file, which keeps every
// commit's parents in one mapped table, so a whole history is walked without inflating a commit
// object. Commits the file does not hold (newer than it, or from alternates) are read through
// libgit2.
#pragma once

#include <cstddef>
#include <optional>

#include "git/handles.h"

namespace tarvic::git {

class Repository;

namespace commit_graph {

// The number of commits reachable from `start`, itself included; none when the repository has no
// usable single-file commit-graph (a missing, chained or malformed file, a shallow repository) or
// a commit outside it cannot be read, so that the caller walks instead.
std::optional<std::size_t> count_reachable(const Repository& repository, const ObjectId& start);

}  // namespace commit_graph
}  // namespace tarvic::git

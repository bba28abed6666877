// The fork point of an artifact: where its own work began on its branch, kept in the private
// reference "refs/tarvic/fork-point/{id}" of the shared reference store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/errors.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::fork_point {

// The reflog message of every write.
inline constexpr std::string_view REFLOG_MESSAGE = "tarvic: record fork-point";

// "refs/tarvic/fork-point/{id}".
std::string reference_name(std::string_view artifact_id);

// Creates or moves the reference to the commit. An id the artifact-id check refuses fails with
// its refusal (code -1, no class) before anything is written; otherwise failures are git's.
Result<void, GitError> write_fork_point(const Repository& repository, std::string_view artifact_id,
                                        const ObjectId& commit);

// The commit the reference points at; none when it does not resolve (or the id is refused).
std::optional<ObjectId> read_fork_point(const Repository& repository, std::string_view artifact_id);

// The anchor of the artifact's own work: the merge base of the branch's tip (HEAD's commit when
// "refs/heads/{branch}" does not resolve) and the fork point; none without a fork point or a tip.
std::optional<ObjectId> own_work_anchor(const Repository& repository, std::string_view artifact_id,
                                        std::string_view branch);

}  // namespace tarvic::git::fork_point

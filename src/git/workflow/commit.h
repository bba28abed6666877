// The artifact commit: everything in the working tree committed on the artifact's branch with the
// artifact trailer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/types.h"
#include "git/workflow/staging.h"

namespace tarvic::git::commit {

// Why the artifact commit made none.
struct CommitFailure {
    std::string text;
    // Set when the repository's state refused the commit before anything was staged; the text is
    // then staging::commit_blocker_text's.
    std::optional<staging::CommitBlocker> blocker;
};

// Stages everything (as staging::stage_all does) and commits it on HEAD. With an artifact id the
// current branch must be "artifact/{id}" ("Not on artifact branch. Current: {}, expected: {}")
// and the message gains the trailer; the identity comes from "user.name" and "user.email" with no
// fallback ("Failed to get signature: {}"). Refused, changing nothing, while a merge, cherry-pick
// or revert that git stopped waits, the index holds unmerged entries or a rebase is under way.
// A git lock file met on the way (the index's, HEAD's, the branch's) fails with
// lock_files::held_text alone. Commits whether or not anything changed.
Result<CommitHistoryItem, CommitFailure> commit_codebase_changes(
    const std::filesystem::path& repo_path, std::string_view message,
    const std::optional<std::string>& artifact_id);

}  // namespace tarvic::git::commit

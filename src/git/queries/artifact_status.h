// The artifact status report: everything the git layer knows about one artifact's branch in one
// record (branch and worktree, position against its base and origin, uncommitted and stashed
// work, rebase state, conflicts with the base, its commits and statistics), gathered with a
// default for every fact that cannot be read but the uncommitted changes, and written as compact
// JSON or as lines for people.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/diff/early_check.h"
#include "git/types.h"

namespace tarvic::git {

class Repository;

struct ArtifactStatus {
    std::string artifact_id;
    // "artifact/{id}".
    std::string branch_name;
    std::string base_branch;
    bool branch_exists = false;
    bool has_remote = false;
    bool has_remote_tracking_branch = false;
    // "HEAD" when it cannot be read.
    std::string current_branch;
    bool is_active = false;
    bool has_branch_commits = false;
    bool can_publish = false;
    bool has_worktree = false;
    std::optional<std::string> worktree_path;
    bool has_rebase_in_progress = false;
    bool has_uncommitted_changes = false;
    std::uint64_t uncommitted_count = 0;
    std::uint64_t stash_count = 0;
    std::uint64_t branch_commit_count = 0;
    std::uint64_t unpushed_commit_count = 0;
    std::uint64_t commits_behind_remote = 0;
    std::uint64_t commits_behind_base = 0;
    // Only for a branch that exists and is active.
    std::optional<bool> has_conflicts_with_base;
    std::vector<CommitHistoryItem> branch_commits;
    DiffStats total_stats;
    DiffStats uncommitted_stats;
    DiffStats committed_stats;
    std::optional<CommitHistoryItem> last_commit;

    friend bool operator==(const ArtifactStatus&, const ArtifactStatus&) = default;
};

}  // namespace tarvic::git

namespace tarvic::git::artifact_status {

// Gathers the report from the code root's repository (opened by the caller) and, where the
// artifact has a worktree, from the worktree's. Every fact that cannot be read takes its default,
// except the uncommitted changes: where libgit2 cannot read the index or the status list of the
// repository reported on (a split index, a damaged one), no report is made, and the error is
// "Cannot read the repository at {path}: {libgit2's error}". `early`, where given, is a check of
// the code root's working directory started early (`EarlyCheck::start`), used where the code
// root's repository is the one reported on; the report runs on its workers (else on workers of
// its own), at most `diff::REPORT_WORKERS` threads beside the caller's.
Result<ArtifactStatus, std::string> assemble_artifact_status(const Repository& repository,
                                                             std::string_view artifact_id,
                                                             const std::filesystem::path& code_root,
                                                             std::string_view base_branch,
                                                             diff::EarlyCheck* early = nullptr);

// One compact JSON object, keys in the record's order; absent optional members left out.
std::string to_json(const ArtifactStatus& status);

// The report's lines for people, each ending in a line feed.
std::string to_human(const ArtifactStatus& status);

// The first line of a message: up to the first line feed, a carriage return before it dropped.
std::string_view first_line(std::string_view message);

}  // namespace tarvic::git::artifact_status

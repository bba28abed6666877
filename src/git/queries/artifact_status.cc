// Gathering the artifact status report and writing it.
#include "git/queries/artifact_status.h"

#include <git2.h>

#include "base/json.h"
#include "git/fetch/remote.h"
#include "git/queries/branch.h"
#include "git/queries/branch_stats.h"
#include "git/queries/fork_point.h"
#include "git/queries/history.h"
#include "git/queries/records_json.h"
#include "git/queries/status.h"
#include "git/queries/worktree_info.h"
#include "git/repo.h"

namespace tarvic::git::artifact_status {
namespace {

// The facts read from the operative repository: the artifact's worktree, else the code root.
// The uncommitted count comes with the statistics where those are made.
void read_operative(ArtifactStatus& status, const Repository& repository) {
    status.current_branch = repo::get_current_branch_name(repository).value_or("HEAD");
    status.is_active = status.has_worktree || status.current_branch == status.branch_name;
    if (const auto workdir = repository.workdir()) {
        status.stash_count = stash::count_stashes(*workdir);
    }
    status.has_rebase_in_progress = repo::check_rebase_in_progress(repository);
    status.has_remote_tracking_branch =
        branch::has_remote_tracking_branch(repository, status.branch_name);
}

// The count and test of uncommitted changes: one status list answers both.
void set_uncommitted(ArtifactStatus& status, std::optional<std::size_t> count) {
    status.uncommitted_count = count.value_or(0);
    status.has_uncommitted_changes = status.uncommitted_count > 0;
}

// The uncommitted changes from the status list; libgit2's error where it cannot be read. A
// repository without a working directory has none (and no status list).
Result<void, std::string> read_uncommitted(ArtifactStatus& status, const Repository& repository) {
    if (!repository.workdir()) return Ok{};
    set_uncommitted(status, TRY(status::count_uncommitted_files(repository)));
    return Ok{};
}

// Counts, statistics, commits and the conflict test of an existing branch; libgit2's error where
// the uncommitted changes cannot be read.
Result<void, std::string> read_branch(ArtifactStatus& status, const Repository& repository,
                                      diff::Workers& workers, diff::EarlyCheck* early) {
    const std::string& name = status.branch_name;
    const std::string& base = status.base_branch;
    if (status.is_active) {
        const auto anchor = fork_point::own_work_anchor(repository, status.artifact_id, name);
        if (auto counts = branch::branch_counts(repository, name, base, anchor); counts.ok()) {
            status.branch_commit_count = counts->branch_commit_count;
            status.unpushed_commit_count = counts->unpushed_commit_count;
            status.commits_behind_remote = counts->commits_behind_remote;
            status.commits_behind_base = counts->commits_behind_base;
        }
        // The commits and the conflict test are read while the working directory is, on a worker
        // through a handle of their own; here if no handle could be opened.
        const auto read_commits_and_conflicts = [&](const Repository& own) {
            status.branch_commits = branch::list_branch_commits_with_stats(own, name, base, anchor)
                                        .value_or(std::vector<CommitHistoryItem>());
            status.has_conflicts_with_base =
                branch::check_conflicts_with_base(own, name, base, anchor).value_or(false);
        };
        git_index* raw_index = nullptr;
        const IndexPtr index(git_repository_index(&raw_index, repository.get()) == 0 ? raw_index
                                                                                     : nullptr);
        // An index libgit2 cannot read fails the report: nothing more is read.
        if (!index && repository.workdir()) TRY(read_uncommitted(status, repository));
        auto own = index ? repo::open_alongside(repository, index.get())
                         : repo::open(repository.git_dir());
        // Waited for (or dropped where not begun) whatever happens here.
        struct CommitsJob {
            std::shared_ptr<diff::Job> job;
            ~CommitsJob() {
                if (job) job->drop_or_wait();
            }
        } commits;
        if (own.ok()) {
            commits.job = workers.start(
                [&read_commits_and_conflicts, &own] { read_commits_and_conflicts(*own); });
        }
        auto stats = branch_stats::branch_diff_stats_with_uncommitted(repository, name, base,
                                                                      anchor, workers, early);
        Result<void, std::string> uncommitted = Ok{};
        if (stats.ok()) {
            status.total_stats = std::move(stats->stats.total);
            status.uncommitted_stats = std::move(stats->stats.uncommitted);
            status.committed_stats = std::move(stats->stats.committed);
            set_uncommitted(status, stats->uncommitted_count);
        } else {
            // Where the three cannot be made (a file libgit2 cannot read where the base is
            // compared, say), none is: a diff of the working tree made some other way would
            // count what libgit2 never got to (an untracked file beside the unreadable one). The
            // count is the status list's, which reads no file's content.
            uncommitted = read_uncommitted(status, repository);
        }
        if (!commits.job) {
            read_commits_and_conflicts(repository);
        } else if (!commits.job->wait()) {
            status.branch_commits.clear();
            status.has_conflicts_with_base = false;
        }
        TRY(std::move(uncommitted));
    } else {
        TRY(read_uncommitted(status, repository));
    }
    status.last_commit = branch::head_commit_summary(repository, name);
    status.has_branch_commits = status.branch_commit_count != 0;
    status.can_publish =
        status.has_branch_commits && !status.has_uncommitted_changes && status.is_active;
    return Ok{};
}

std::string stats_text(const DiffStats& stats) {
    return std::to_string(stats.files) + " file(s), +" + std::to_string(stats.additions) + " -" +
           std::to_string(stats.deletions);
}

}  // namespace

Result<ArtifactStatus, std::string> assemble_artifact_status(const Repository& repository,
                                                             std::string_view artifact_id,
                                                             const std::filesystem::path& code_root,
                                                             std::string_view base_branch,
                                                             diff::EarlyCheck* early) {
    ArtifactStatus status;
    status.artifact_id = std::string(artifact_id);
    status.branch_name = "artifact/" + status.artifact_id;
    status.base_branch = std::string(base_branch);
    status.branch_exists = branch::local_branch_exists(repository, status.branch_name);
    status.has_remote = remote::has_remote(repository, remote::ORIGIN);

    // The worktree described once serves both its path and the operative repository, as
    // worktree::open_operative_repo would open it.
    std::optional<Repository> operative;
    if (auto info = worktree::get_worktree_for_artifact(code_root, artifact_id);
        info.ok() && info->has_value()) {
        status.has_worktree = true;
        status.worktree_path = (*info)->path;
        if (auto opened = repo::open((*info)->path); opened.ok()) operative = std::move(*opened);
    }
    const Repository& active = operative ? *operative : repository;
    read_operative(status, active);
    // A check started early serves only the statistics of the code root's own checked-out
    // branch; anywhere else it reads ahead no more.
    const bool early_used = !operative && status.branch_exists && status.is_active;
    if (!early_used && early != nullptr) early->stop_reading_ahead();
    // The early check's workers, else workers of this report's own.
    std::optional<diff::Workers> own_workers;
    diff::Workers& workers =
        early != nullptr ? early->workers() : own_workers.emplace(diff::REPORT_WORKERS);
    const auto read = status.branch_exists
                          ? read_branch(status, active, workers, early_used ? early : nullptr)
                          : read_uncommitted(status, active);
    if (!read.ok()) {
        std::string path = operative ? *status.worktree_path : code_root.string();
        if (path.size() > 1 && path.ends_with('/')) path.pop_back();
        return err("Cannot read the repository at " + path + ": " + read.error());
    }
    return status;
}

std::string to_json(const ArtifactStatus& status) {
    json::ObjectWriter out;
    out.text("artifactId", status.artifact_id)
        .text("branchName", status.branch_name)
        .text("baseBranch", status.base_branch)
        .boolean("branchExists", status.branch_exists)
        .boolean("hasRemote", status.has_remote)
        .boolean("hasRemoteTrackingBranch", status.has_remote_tracking_branch)
        .text("currentBranch", status.current_branch)
        .boolean("isActive", status.is_active)
        .boolean("hasBranchCommits", status.has_branch_commits)
        .boolean("canPublish", status.can_publish)
        .boolean("hasWorktree", status.has_worktree)
        .text("worktreePath", status.worktree_path)
        .boolean("hasRebaseInProgress", status.has_rebase_in_progress)
        .boolean("hasUncommittedChanges", status.has_uncommitted_changes)
        .unsigned_integer("uncommittedCount", status.uncommitted_count)
        .unsigned_integer("stashCount", status.stash_count)
        .unsigned_integer("branchCommitCount", status.branch_commit_count)
        .unsigned_integer("unpushedCommitCount", status.unpushed_commit_count)
        .unsigned_integer("commitsBehindRemote", status.commits_behind_remote)
        .unsigned_integer("commitsBehindBase", status.commits_behind_base)
        .boolean("hasConflictsWithBase", status.has_conflicts_with_base)
        .raw("branchCommits", records::to_json(status.branch_commits))
        .raw("totalStats", records::to_json(status.total_stats))
        .raw("uncommittedStats", records::to_json(status.uncommitted_stats))
        .raw("committedStats", records::to_json(status.committed_stats));
    if (status.last_commit) out.raw("lastCommit", records::to_json(*status.last_commit));
    return out.finish();
}

std::string_view first_line(std::string_view message) {
    std::string_view line = message.substr(0, message.find('\n'));
    if (line.size() < message.size() && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string to_human(const ArtifactStatus& status) {
    std::string out = "Artifact " + status.artifact_id + " (branch " + status.branch_name + ")\n";
    out += "  base branch: " + status.base_branch + "\n";
    if (!status.branch_exists) out += "  branch does not exist locally\n";
    out += "  worktree: " + status.worktree_path.value_or("(none)") + "\n";
    if (status.has_rebase_in_progress) out += "  \u26a0 rebase in progress\n";
    out += "  ahead of base: " + std::to_string(status.branch_commit_count) +
           "    behind base: " + std::to_string(status.commits_behind_base) + "\n";
    if (status.has_remote) {
        out += "  ahead of origin: " + std::to_string(status.unpushed_commit_count) +
               "  behind origin: " + std::to_string(status.commits_behind_remote) + "\n";
    } else {
        out += "  no remote configured\n";
    }
    if (status.has_uncommitted_changes) {
        out += "  uncommitted: " + std::to_string(status.uncommitted_count) + " file(s) " +
               stats_text(status.uncommitted_stats) + "\n";
    } else {
        out += "  working tree clean\n";
    }
    if (status.committed_stats.files != 0) {
        out += "  committed:   " + stats_text(status.committed_stats) + "\n";
    }
    if (status.total_stats.files != 0) {
        out += "  scope (vs " + status.base_branch + "): " + stats_text(status.total_stats) + "\n";
    }
    if (status.stash_count != 0) {
        out += "  stash entries: " + std::to_string(status.stash_count) + "\n";
    }
    if (status.has_conflicts_with_base == true) {
        out += "  \u26a0 would conflict with " + status.base_branch + " on merge\n";
    }
    if (status.last_commit) {
        out += "  last commit: " + status.last_commit->short_hash + " ";
        out += first_line(status.last_commit->message);
        out += "\n";
    }
    return out;
}

}  // namespace tarvic::git::artifact_status

// Branch diff statistics: three libgit2 diffs with rename detection, each summarised. The two
// diffs against the working directory are built as libgit2 builds a tree-to-working-directory
// diff through the index (the tree against the index, merged with the index against the working
// directory), sharing the second half, which is the one that reads the whole working directory;
// the base tree is compared with the index only where the tip's tree against the index or the
// base tree against the tip's shows a change.
#include "git/queries/branch_stats.h"

#include <git2.h>

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "git/diff/changed_files.h"
#include "git/diff/tree_diff.h"
#include "git/diff/workdir_diff.h"
#include "git/objects/lookup.h"
#include "git/queries/branch.h"
#include "git/queries/status.h"
#include "git/repo.h"

namespace tarvic::git::branch_stats {
namespace {

constexpr std::size_t LISTED_FILES = 20;
constexpr std::string_view RESERVED_PREFIX = ".tarvic";

using diff::merge_workdir;
using objects::failure_text;

// The paths (old and new) of a diff's deltas, added to `paths`.
void add_paths(const git_diff* diff, std::set<std::string>& paths) {
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->old_file.path != nullptr) paths.emplace(delta->old_file.path);
        if (delta->new_file.path != nullptr) paths.emplace(delta->new_file.path);
    }
}

// The base tree against the index, given the branch tip's tree against the index and the base
// tree against the tip's: where the base and the tip agree on a path, the base against the index
// is the tip against the index, so only the paths of those two diffs can differ, and only those
// are compared (all of them where they are too many to list, or where the index file was not
// `checked`).
Result<DiffPtr, std::string> base_to_index(const Repository& repository, git_tree* base,
                                           git_index* index, const diff::IndexFile* checked,
                                           const git_diff* tip_to_index,
                                           const git_diff* base_to_tip) {
    std::set<std::string> paths;
    add_paths(tip_to_index, paths);
    add_paths(base_to_tip, paths);
    const std::vector<std::string> listed(paths.begin(), paths.end());
    return diff::tree_to_index(repository, base, index, diff::workdir_flags(), checked, &listed);
}

// Renames paired (a failed search leaves them unpaired), then summarised.
Result<DiffStats, std::string> summarise(git_diff* diff, diff::LineCounter& counter,
                                         diff::NewSide side) {
    (void)git_diff_find_similar(diff, nullptr);
    return stats_from_diff(diff, counter, side);
}

// The uncommitted changes as the status list without untracked files sees them: the paths of
// HEAD against the index and of the index against the working directory, untracked files and
// the reserved prefix left out.
std::size_t count_uncommitted(const git_diff* head_to_index, const git_diff* to_workdir) {
    std::unordered_set<std::string_view> paths;
    const auto add = [&](const git_diff* diff, bool workdir) {
        const std::size_t count = git_diff_num_deltas(diff);
        for (std::size_t i = 0; i < count; ++i) {
            const git_diff_delta* delta = git_diff_get_delta(diff, i);
            if (workdir && delta->status == GIT_DELTA_UNTRACKED) continue;
            // Ignored, or a file git keeps out of the working directory (held back).
            if (delta->status == GIT_DELTA_IGNORED || delta->status == GIT_DELTA_UNMODIFIED) {
                continue;
            }
            const char* path =
                delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
            if (path != nullptr) paths.insert(path);
        }
    };
    add(head_to_index, false);
    add(to_workdir, true);
    return static_cast<std::size_t>(std::count_if(
        paths.begin(), paths.end(), [](auto path) { return !path.starts_with(RESERVED_PREFIX); }));
}

// HEAD's tree; none for an unborn branch, which status compares as the empty tree.
std::optional<TreePtr> head_tree(const Repository& repository) {
    auto head = repo::resolve_commit(repository, "HEAD");
    if (!head.ok()) return TreePtr();
    auto tree = objects::commit_tree(repository, *head);
    if (!tree.ok()) return std::nullopt;
    return std::move(tree).value();
}

struct Trees {
    TreePtr tip;
    TreePtr base;
};

Result<Trees, std::string> trees(const Repository& repository, std::string_view branch,
                                 std::string_view base, const std::optional<ObjectId>& fork_point) {
    const ObjectId tip = TRY(branch::branch_tip(repository, branch));
    Trees found{TRY(objects::commit_tree(repository, tip)), nullptr};
    ObjectId base_commit;
    if (fork_point) {
        base_commit = *fork_point;
    } else {
        auto merge_base = repo::resolve_merge_base(repository, base, tip);
        if (!merge_base.ok()) return err(merge_base.error().text());
        base_commit = *merge_base;
    }
    found.base = TRY(objects::commit_tree(repository, base_commit));
    return found;
}

}  // namespace

Result<DiffStats, std::string> stats_from_diff(git_diff* diff, diff::LineCounter& counter,
                                               diff::NewSide side) {
    DiffStats stats;
    std::size_t additions = 0;
    std::size_t deletions = 0;
    const std::vector<diff::LineCount> counts = TRY(counter.count_all(diff, side));
    for (const diff::LineCount& count : counts) {
        additions += count.additions;
        deletions += count.deletions;
    }
    stats.files = static_cast<std::uint32_t>(counts.size());
    stats.additions = static_cast<std::uint32_t>(additions);
    stats.deletions = static_cast<std::uint32_t>(deletions);
    changed_files::DeltaWalk walk = changed_files::delta_walk(diff, LISTED_FILES);
    stats.files_truncated = walk.files.size() < walk.total;
    stats.files_list = std::move(walk.files);
    return stats;
}

Result<StatsWithUncommitted, std::string> branch_diff_stats_with_uncommitted(
    const Repository& repository, std::string_view branch, std::string_view base,
    const std::optional<ObjectId>& fork_point, diff::Workers& workers, diff::EarlyCheck* early) {
    const Trees found = TRY(trees(repository, branch, base, fork_point));
    git_index* raw_index = nullptr;
    if (const int code = git_repository_index(&raw_index, repository.get()); code < 0) {
        return err(failure_text(code));
    }
    const IndexPtr index(raw_index);
    // The index file libgit2 read, read once here, serves the check of the working directory,
    // the cache tree and the time that tells racy entries. The files that look changed are
    // checked and counted on the workers while the working directory is compared there and the
    // trees are compared here.
    const std::shared_ptr<const diff::IndexFile> index_file =
        diff::index_file_of(index.get(), early);
    diff::LineCounter counter(repository, early != nullptr ? early->packed() : nullptr, &workers);
    counter.start_ahead(index_file, early);
    diff::WorkdirScan scan(
        repository, index.get(), [&counter] { return counter.findings(); }, workers);
    DiffPtr uncommitted = TRY(diff::tree_to_index(repository, found.tip.get(), index.get(),
                                                  diff::workdir_flags(), index_file.get()));
    const DiffPtr committed =
        TRY(diff::tree_to_tree(repository, found.base.get(), found.tip.get(), 0));
    // With nothing committed since the base, everything is uncommitted.
    const bool base_is_tip =
        git_oid_equal(git_tree_id(found.base.get()), git_tree_id(found.tip.get())) != 0;
    const DiffPtr total =
        base_is_tip ? nullptr
                    : TRY(base_to_index(repository, found.base.get(), index.get(), index_file.get(),
                                        uncommitted.get(), committed.get()));
    // HEAD is the branch tip unless the branch is checked out elsewhere or HEAD is detached.
    std::optional<TreePtr> head = head_tree(repository);
    if (!head) return err(std::string("Failed to read HEAD's tree"));
    const bool head_is_tip =
        *head && git_oid_equal(git_tree_id(head->get()), git_tree_id(found.tip.get()));
    const DiffPtr head_to_index =
        head_is_tip ? nullptr
                    : TRY(diff::tree_to_index(repository, head->get(), index.get(),
                                              diff::workdir_flags(), index_file.get()));
    scan.release();
    BranchDiffStats stats;
    {
        // Its own counter (the other counts ahead), reading the same packed blobs.
        diff::LineCounter committed_counter(repository, counter.packed_blobs(), &workers);
        stats.committed =
            TRY(summarise(committed.get(), committed_counter, diff::NewSide::Objects));
    }
    counter.finish_ahead();
    const DiffPtr to_workdir = TRY(scan.take(repository));
    counter.read_from_index(diff::hold_back_kept_out(to_workdir.get(), index.get()));
    const diff::NewSide side = diff::merged_new_side(to_workdir.get());

    StatsWithUncommitted out;
    // The two diffs' paths are the status list's entries where libgit2's entries are in git's
    // order; elsewhere the status list itself is counted.
    out.uncommitted_count =
        index_file ? count_uncommitted(head_is_tip ? uncommitted.get() : head_to_index.get(),
                                       to_workdir.get())
                   : TRY(status::count_uncommitted_files(repository));
    // The three are one result: where libgit2 cannot summarise one of the diffs (a file it
    // cannot read where that diff compares it), none is given, as the others alone would tell
    // only part of the work.
    if (total) {
        TRY(merge_workdir(total.get(), to_workdir.get()));
        out.stats.total = TRY(summarise(total.get(), counter, side));
    }
    TRY(merge_workdir(uncommitted.get(), to_workdir.get()));
    out.stats.uncommitted = TRY(summarise(uncommitted.get(), counter, side));
    if (!total) out.stats.total = out.stats.uncommitted;
    out.stats.committed = std::move(stats.committed);
    return out;
}

Result<BranchDiffStats, std::string> branch_diff_stats(const Repository& repository,
                                                       std::string_view branch,
                                                       std::string_view base,
                                                       const std::optional<ObjectId>& fork_point) {
    diff::Workers workers(diff::REPORT_WORKERS);
    return TRY(branch_diff_stats_with_uncommitted(repository, branch, base, fork_point, workers))
        .stats;
}

}  // namespace tarvic::git::branch_stats

// Branch diff statistics: three libgit2 diffs with rename detection, each summarised.
#include "git/branch_stats.h"

#include <git2.h>

#include "git/branch.h"
#include "git/diff/changed_files.h"
#include "git/objects.h"
#include "git/repo.h"

namespace tarvic::git::branch_stats {
namespace {

constexpr std::size_t LISTED_FILES = 20;

// Statistics of a finished diff, renames paired first (a failed search leaves them unpaired).
Result<DiffStats, std::string> summarise(int code, git_diff* raw) {
    if (code < 0) return err(objects::failure_text(code));
    const DiffPtr diff(raw);
    (void)git_diff_find_similar(diff.get(), nullptr);
    return stats_from_diff(diff.get());
}

Result<DiffStats, std::string> tree_to_workdir(const Repository& repository, git_tree* tree) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                    GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    git_diff* raw = nullptr;
    const int code = git_diff_tree_to_workdir_with_index(&raw, repository.get(), tree, &options);
    return summarise(code, raw);
}

}  // namespace

Result<DiffStats, std::string> stats_from_diff(git_diff* diff) {
    git_diff_stats* raw = nullptr;
    const int code = git_diff_get_stats(&raw, diff);
    if (code < 0) return err(objects::failure_text(code));
    DiffStats stats;
    stats.files = static_cast<std::uint32_t>(git_diff_stats_files_changed(raw));
    stats.additions = static_cast<std::uint32_t>(git_diff_stats_insertions(raw));
    stats.deletions = static_cast<std::uint32_t>(git_diff_stats_deletions(raw));
    git_diff_stats_free(raw);
    changed_files::DeltaWalk walk = changed_files::delta_walk(diff, LISTED_FILES);
    stats.files_truncated = walk.files.size() < walk.total;
    stats.files_list = std::move(walk.files);
    return stats;
}

Result<BranchDiffStats, std::string> branch_diff_stats(const Repository& repository,
                                                       std::string_view branch,
                                                       std::string_view base,
                                                       const std::optional<ObjectId>& fork_point) {
    const ObjectId tip = TRY(branch::branch_tip(repository, branch));
    const TreePtr tip_tree = TRY(objects::commit_tree(repository, tip));
    ObjectId base_commit;
    if (fork_point) {
        base_commit = *fork_point;
    } else {
        auto merge_base = repo::resolve_merge_base(repository, base, tip);
        if (!merge_base.ok()) return err(merge_base.error().text());
        base_commit = *merge_base;
    }
    const TreePtr base_tree = TRY(objects::commit_tree(repository, base_commit));
    BranchDiffStats stats;
    stats.total = TRY(tree_to_workdir(repository, base_tree.get()));
    stats.uncommitted = TRY(tree_to_workdir(repository, tip_tree.get()));
    git_diff* raw = nullptr;
    const int code =
        git_diff_tree_to_tree(&raw, repository.get(), base_tree.get(), tip_tree.get(), nullptr);
    stats.committed = TRY(summarise(code, raw));
    return stats;
}

}  // namespace tarvic::git::branch_stats

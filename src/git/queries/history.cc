// The history queries: libgit2's revision walk, and what a branch alone has told on the history.
#include "git/queries/history.h"

#include <git2.h>

#include <unordered_set>

#include "git/diff/changed_files.h"
#include "git/diff/line_counts.h"
#include "git/diff/tree_diff.h"
#include "git/objects/lookup.h"
#include "git/queries/ancestry.h"
#include "git/queries/branch.h"
#include "git/queries/walk.h"
#include "git/repo.h"

namespace tarvic::git {
namespace {

// Answers which commits a branch holds, either as a list with files and line counts for each
// commit or as a query with a limit, a file filter and totals. Both paths resolve the branch's
// tip, collect commit ids by walking the history, and then load commits one by one to build the
// items. The commits a branch has beyond its base are found by listing between the two, and
// changes are measured against the first parent. Failures travel as text once they leave the lower
// layers.
constexpr std::string_view ARTIFACT_PREFIX = "artifact/";
// Caps the paths kept for a commit, not its counts: the file count and line totals still cover the
// whole diff.
constexpr std::size_t FILES_PER_COMMIT = 20;

using objects::failure_text;

using IdSet = std::unordered_set<ObjectId, ObjectIdHash>;

// The commits reachable from `start`, newest first.
Result<std::vector<ObjectId>, std::string> all_from(const Repository& repository,
                                                    const ObjectId& start) {
    std::vector<ObjectId> ids;
    auto walked = walk::each(repository, start, [&](const ObjectId& id) { ids.push_back(id); });
    if (!walked.ok()) return err(walked.error().text());
    return ids;
}

// Any failure to resolve becomes none, so callers cannot tell a missing branch from one that could
// not be read.
std::optional<ObjectId> local_commit(const Repository& repository, std::string_view branch) {
    auto commit = repo::resolve_commit(repository, "refs/heads/" + std::string(branch));
    if (!commit.ok()) return std::nullopt;
    return *commit;
}

// The commit's tree and its first parent's (none for a root commit or a parent that does not
// load).
struct CommitTrees {
    TreePtr tree;
    // Null stands for an empty tree in a diff, so every entry of the commit's tree then shows as
    // added.
    TreePtr parent;
};
// Fails only when the commit's own tree does not load. Trouble with the parent leaves that side
// null, which lets a commit at the cut of a shallow history still be compared.
Result<CommitTrees, int> trees_of(const git_commit* commit) {
    git_tree* tree = nullptr;
    int code = git_commit_tree(&tree, commit);
    if (code < 0) return err(code);
    CommitTrees trees{TreePtr(tree), nullptr};
    git_commit* parent_raw = nullptr;
    if (git_commit_parentcount(commit) > 0 && git_commit_parent(&parent_raw, commit, 0) == 0) {
        const CommitPtr parent(parent_raw);
        git_tree* parent_tree = nullptr;
        if (git_commit_tree(&parent_tree, parent.get()) == 0) trees.parent.reset(parent_tree);
    }
    return trees;
}

// Whether the commit's change against its first parent names `file` on either side. The diff is
// restricted to that path taken literally, which leaves the deltas that could equal it.
bool touches(const Repository& repository, const git_commit* commit, const std::string& file) {
    // A commit whose trees or diff cannot be had counts as not touching the file, so a filtered
    // query passes over it instead of failing.
    auto trees = trees_of(commit);
    if (!trees.ok()) return false;
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    // libgit2's string array takes non-const pointers. The array and `file` must both outlive the
    // diff call below.
    char* paths[] = {const_cast<char*>(file.c_str())};
    options.pathspec = {paths, 1};
    git_diff* raw = nullptr;
    if (git_diff_tree_to_tree(&raw, repository.get(), trees->parent.get(), trees->tree.get(),
                              &options) < 0) {
        return false;
    }
    const DiffPtr diff(raw);
    const std::size_t count = git_diff_num_deltas(diff.get());
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        // The comparison is still needed after the path restriction: if `file` names a directory
        // such as "src", entries like "src/a.c" get through too. Renames are not detected here, so
        // a moved file appears as a deletion and an addition, and either name matches.
        if ((delta->new_file.path != nullptr && file == delta->new_file.path) ||
            (delta->old_file.path != nullptr && file == delta->old_file.path)) {
            return true;
        }
    }
    return false;
}

CommitQueryResult empty_result(std::string branch) {
    CommitQueryResult result;
    result.is_artifact_branch = branch.starts_with(ARTIFACT_PREFIX);
    // Copied out before `branch` is moved into the result below. "artifact/TRV-abc123" gives the
    // id "TRV-abc123".
    if (result.is_artifact_branch) result.artifact_id = branch.substr(ARTIFACT_PREFIX.size());
    result.branch = std::move(branch);
    return result;
}

// The counter comes from the caller so that a loop over many commits can share one. A single delta
// that cannot be counted fails the whole commit's statistics.
Result<repo::CommitFilesAndStats, std::string> files_and_stats(const Repository& repository,
                                                               const git_commit* commit,
                                                               std::size_t max_files,
                                                               diff::LineCounter& counter) {
    auto trees = trees_of(commit);
    if (!trees.ok()) return err(failure_text(trees.error()));
    const DiffPtr diff =
        TRY(diff::tree_to_tree(repository, trees->parent.get(), trees->tree.get(), 0));
    (void)git_diff_find_similar(diff.get(), nullptr);
    repo::CommitFilesAndStats out;
    // Taken after the similarity pass, so a detected rename is one file, not two. The indexes
    // below refer to the deltas as that pass left them.
    out.files_changed = static_cast<std::uint32_t>(git_diff_num_deltas(diff.get()));
    for (std::size_t i = 0; i < out.files_changed; ++i) {
        const diff::LineCount count = TRY(counter.count(diff.get(), i, diff::NewSide::Objects));
        out.insertions += static_cast<std::uint32_t>(count.additions);
        out.deletions += static_cast<std::uint32_t>(count.deletions);
    }
    changed_files::DeltaWalk walk = changed_files::delta_walk(diff.get(), max_files);
    // Compares the walk's own total with what it kept under the cap, so a shortened list can be
    // told from a complete one.
    out.truncated = walk.total > walk.files.size();
    out.files = std::move(walk.files);
    return out;
}

}  // namespace
}  // namespace tarvic::git

namespace tarvic::git::repo {

Result<CommitFilesAndStats, std::string> get_commit_files_and_stats(const Repository& repository,
                                                                    const git_commit* commit,
                                                                    std::size_t max_files) {
    diff::LineCounter counter(repository);
    return files_and_stats(repository, commit, max_files, counter);
}

}  // namespace tarvic::git::repo

namespace tarvic::git::branch {

// Lists what the tip reaches and the hidden commit does not. A given fork point is used as it is,
// and `base` is then not consulted; without one, the merge base of `base` and the tip takes its
// place.
Result<std::vector<CommitHistoryItem>, std::string> list_branch_commits_with_stats(
    const Repository& repository, std::string_view branch, std::string_view base,
    const std::optional<ObjectId>& fork_point) {
    const ObjectId tip = TRY(branch_tip(repository, branch));
    ObjectId hidden;
    if (fork_point) {
        hidden = *fork_point;
    } else {
        auto merge_base = repo::resolve_merge_base(repository, base, tip);
        if (!merge_base.ok()) return err(merge_base.error().text());
        hidden = *merge_base;
    }
    const std::vector<ObjectId> ids =
        TRY(texted(ancestry::list_commits_between(repository, tip, hidden)));
    std::vector<CommitHistoryItem> items;
    items.reserve(ids.size());
    diff::LineCounter counter(repository);
    for (const ObjectId& id : ids) {
        const CommitPtr commit = TRY(objects::commit(repository, id));
        // Flagged as the branch's own without a check, since the range already leaves out what
        // lies behind the hidden commit.
        CommitHistoryItem item = commit_item(commit.get(), true);
        auto stats = files_and_stats(repository, commit.get(), FILES_PER_COMMIT, counter);
        // Statistics that fail give zeros and no files, but the commit stays in the list. A commit
        // that cannot be loaded, by contrast, ends the whole query.
        item.additions = stats.ok() ? stats->insertions : 0;
        item.deletions = stats.ok() ? stats->deletions : 0;
        item.file_count = stats.ok() ? stats->files_changed : 0;
        if (stats.ok()) {
            item.files = std::move(stats->files);
            item.files_truncated = stats->truncated;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string missing_branch_text(std::string_view branch) {
    return "Branch " + std::string(branch) + " does not exist.";
}

// Counts first, then lists: the branch's own commits and the unpushed ones are settled before any
// commit is loaded, and neither number depends on the limit or the file filter.
Result<CommitQueryResult, std::string> query_commits(const Repository& repository,
                                                     const CommitQueryOptions& options,
                                                     std::string_view base) {
    std::string name = options.branch ? *options.branch
                                      : repo::get_current_branch_name(repository).value_or("HEAD");
    CommitQueryResult result = empty_result(std::move(name));
    auto tip_result = repo::resolve_commit(repository, "refs/heads/" + result.branch);
    if (!tip_result.ok()) {
        const int code = tip_result.error().code;
        // A name git does not accept as a reference is reported like a branch that is not there.
        // Other failures keep their own text.
        if (code == GIT_ENOTFOUND || code == GIT_EINVALIDSPEC) {
            return err(missing_branch_text(result.branch));
        }
        return err(tip_result.error().text());
    }
    const ObjectId tip = *tip_result;
    // Looked up among the local branches alone. A base that does not resolve is no error, but it
    // changes the counts and flags below.
    const std::optional<ObjectId> base_commit = local_commit(repository, base);

    // The branch's own commits: counted, and kept to flag the commits listed.
    std::vector<ObjectId> own_ids;
    if (base_commit) {
        own_ids = TRY(texted(ancestry::list_commits_between(repository, tip, *base_commit)));
        result.branch_commit_count = own_ids.size();
    }
    // Every commit listed is the branch's own when only those are listed.
    const IdSet own = options.branch_only ? IdSet() : IdSet(own_ids.begin(), own_ids.end());
    auto origin = repo::resolve_commit(repository, "refs/remotes/origin/" + result.branch);
    // A history that cannot be read through counts as unpushed: nothing is claimed published.
    result.unpushed_commit_count = result.branch_commit_count;
    // Without a copy on origin, every one of the branch's own commits stays counted as unpushed.
    // With one, the count is what the tip reaches and origin's copy does not, whatever the base.
    if (origin.ok()) {
        auto unpushed = ancestry::count_commits_between(repository, tip, *origin);
        if (unpushed.ok()) result.unpushed_commit_count = *unpushed;
    }
    // Without a base, the branch's own commits cannot be told apart, so the answer is a fresh,
    // empty result that keeps the name and the artifact fields.
    if (options.branch_only && !base_commit) {
        return empty_result(std::move(result.branch));
    }

    // `own_ids` may be moved from here: the set above has already taken what it needs, and nothing
    // below reads the list.
    const std::vector<ObjectId> ids =
        options.branch_only ? std::move(own_ids) : TRY(all_from(repository, tip));
    for (const ObjectId& id : ids) {
        // A limit of 0 means no limit.
        const bool listing = options.limit == 0 || result.commits.size() < options.limit;
        // Past the limit and without a file filter, a commit just adds to the total and need not
        // be loaded. With a limit of 2 and 5 ids, two are loaded and the total is 5. With a
        // filter, each commit must be loaded to learn whether it matches.
        if (!listing && !options.file) {
            ++result.total_count;
            continue;
        }
        const CommitPtr commit = TRY(objects::commit(repository, id));
        if (options.file && !touches(repository, commit.get(), *options.file)) continue;
        // Reached by matching commits, listed or not, so the total covers matches beyond the
        // limit.
        ++result.total_count;
        if (!listing) continue;
        // With no base to compare against, every listed commit is flagged as the branch's own.
        const bool is_branch_commit = !base_commit || options.branch_only || own.contains(id);
        result.commits.push_back(commit_item(commit.get(), is_branch_commit));
    }
    return result;
}

}  // namespace tarvic::git::branch

// Branch diff statistics: three libgit2 diffs with rename detection, each summarised. The two
// diffs against the working directory are built as libgit2 builds a tree-to-working-directory
// diff through the index (the tree against the index, merged with the index against the working
// directory), sharing the second half, which is the one that reads the whole working directory;
// the base tree is compared with the index only where the tip's tree against the index or the
// base tree against the tip's shows a change.
#include "git/branch_stats.h"

#include <git2.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

#include "git/branch.h"
#include "git/diff/changed_files.h"
#include "git/diff/tree_diff.h"
#include "git/objects.h"
#include "git/repo.h"

namespace tarvic::git::branch_stats {
namespace {

constexpr std::size_t LISTED_FILES = 20;
constexpr std::string_view RESERVED_PREFIX = ".tarvic";

using objects::failure_text;

// Limits a diff to literal paths, through `listed` (which must outlive the options).
void limit_to(git_diff_options& options, const std::vector<std::string>& paths,
              std::vector<char*>& listed) {
    for (const std::string& path : paths) listed.push_back(const_cast<char*>(path.c_str()));
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec = {listed.data(), listed.size()};
}

git_diff_options workdir_options() {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                    GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    return options;
}

Result<DiffPtr, std::string> made(int code, git_diff* raw) {
    if (code < 0) return err(failure_text(code));
    return DiffPtr(raw);
}

// The index against the working directory; only at `paths` (literal paths) where given.
Result<DiffPtr, std::string> index_to_workdir(const Repository& repository, git_index* index,
                                              const std::vector<std::string>* paths = nullptr) {
    git_diff_options options = workdir_options();
    std::vector<char*> listed;
    if (paths != nullptr) limit_to(options, *paths, listed);
    git_diff* raw = nullptr;
    const int code = git_diff_index_to_workdir(&raw, repository.get(), index, &options);
    return made(code, raw);
}

// The index against the working directory, the one diff that looks at the working directory,
// made on a thread of its own through a repository handle of its own (sharing the caller's index)
// while the caller goes on with the diffs of trees; the handle outlives the diff, which points
// into it.
//
// Where the files that look changed are checked in advance, the files found changed are not read
// and hashed again: for the time of the diff, each one's index entry records a size other than
// its size on disk, which libgit2 takes as a change without reading the file (the deltas keep
// that size for the index side, which nothing here reads). The entries are changed only once the
// caller has released the index (nothing else compares with it then: what else reads it, looks
// up paths) and are put back after the diff.
// The check also lists the only paths at which the diff can find anything (the files it found
// changed, missing or racy, the names the index does not hold), and the diff looks at those alone.
class WorkdirScan {
  public:
    WorkdirScan(const Repository& repository, git_index* index,
                std::shared_future<diff::WorkdirFindings> findings)
        : m_index(index), m_findings(std::move(findings)) {
        auto handle = repo::open_alongside(repository, index);
        if (!handle.ok()) return;
        m_handle.emplace(std::move(handle).value());
        m_thread = std::thread([this] {
            const diff::WorkdirFindings none;
            const diff::WorkdirFindings& found = m_findings.valid() ? m_findings.get() : none;
            if (!found.modified.empty()) m_released.get_future().wait();
            std::vector<std::pair<git_index_entry*, std::uint32_t>> changed;
            for (const auto& [path, size] : found.modified) {
                auto* entry =
                    const_cast<git_index_entry*>(git_index_get_bypath(m_index, path.c_str(), 0));
                if (entry == nullptr || size + 1 == 0) continue;
                changed.emplace_back(entry, entry->file_size);
                entry->file_size = size + 1;
            }
            m_diff = index_to_workdir(*m_handle, m_index, found.paths ? &*found.paths : nullptr);
            for (const auto& [entry, size] : changed) entry->file_size = size;
        });
    }
    WorkdirScan(const WorkdirScan&) = delete;
    WorkdirScan& operator=(const WorkdirScan&) = delete;
    ~WorkdirScan() { wait(); }

    // Nothing but the scan compares anything with the index from now on.
    void release() {
        if (!m_was_released) m_released.set_value();
        m_was_released = true;
    }

    // The diff, made here on the caller's own handle where no other handle could be opened.
    Result<DiffPtr, std::string> take(const Repository& repository) {
        wait();
        if (!m_handle) return index_to_workdir(repository, m_index);
        return std::move(m_diff);
    }

  private:
    void wait() {
        release();
        if (m_thread.joinable()) m_thread.join();
    }

    git_index* m_index;
    std::shared_future<diff::WorkdirFindings> m_findings;
    std::promise<void> m_released;
    bool m_was_released = false;
    std::optional<Repository> m_handle;
    Result<DiffPtr, std::string> m_diff = err(std::string());
    std::thread m_thread;
};

// The tree against the index; only at `paths` (literal paths) where given.
Result<DiffPtr, std::string> tree_to_index(const Repository& repository, git_tree* tree,
                                           git_index* index,
                                           const std::vector<std::string>* paths = nullptr) {
    git_diff_options options = workdir_options();
    std::vector<char*> listed;
    if (paths != nullptr) limit_to(options, *paths, listed);
    git_diff* raw = nullptr;
    const int code = git_diff_tree_to_index(&raw, repository.get(), tree, index, &options);
    return made(code, raw);
}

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
// are compared (the whole index is walked where they are too many to list).
Result<DiffPtr, std::string> base_to_index(const Repository& repository, git_tree* base,
                                           git_index* index, const git_diff* tip_to_index,
                                           const git_diff* base_to_tip) {
    constexpr std::size_t MAX_LISTED = 4096;
    std::set<std::string> paths;
    add_paths(tip_to_index, paths);
    add_paths(base_to_tip, paths);
    if (paths.empty() || paths.size() > MAX_LISTED) return tree_to_index(repository, base, index);
    const std::vector<std::string> listed(paths.begin(), paths.end());
    return tree_to_index(repository, base, index, &listed);
}

// The tree against the working directory through the index: the tree against the index with
// the index's own changes merged in.
Result<void, std::string> merge_workdir(git_diff* tree_to_index, const git_diff* to_workdir) {
    const int code = git_diff_merge(tree_to_index, to_workdir);
    if (code < 0) return err(failure_text(code));
    return Ok{};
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
            if (delta->status == GIT_DELTA_IGNORED) continue;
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
    const std::size_t deltas = git_diff_num_deltas(diff);
    stats.files = static_cast<std::uint32_t>(deltas);
    std::size_t additions = 0;
    std::size_t deletions = 0;
    for (const diff::LineCount& count : TRY(counter.count_all(diff, side))) {
        additions += count.additions;
        deletions += count.deletions;
    }
    stats.additions = static_cast<std::uint32_t>(additions);
    stats.deletions = static_cast<std::uint32_t>(deletions);
    changed_files::DeltaWalk walk = changed_files::delta_walk(diff, LISTED_FILES);
    stats.files_truncated = walk.files.size() < walk.total;
    stats.files_list = std::move(walk.files);
    return stats;
}

Result<StatsWithUncommitted, std::string> branch_diff_stats_with_uncommitted(
    const Repository& repository, std::string_view branch, std::string_view base,
    const std::optional<ObjectId>& fork_point, diff::EarlyCheckFuture* early) {
    const Trees found = TRY(trees(repository, branch, base, fork_point));
    git_index* raw_index = nullptr;
    if (const int code = git_repository_index(&raw_index, repository.get()); code < 0) {
        return err(failure_text(code));
    }
    const IndexPtr index(raw_index);
    // The files that look changed are checked and counted on other threads while the working
    // directory is compared and the trees are compared here.
    diff::LineCounter counter(repository);
    counter.start_ahead(index.get(), early);
    WorkdirScan scan(repository, index.get(), counter.findings());
    DiffPtr uncommitted = TRY(tree_to_index(repository, found.tip.get(), index.get()));
    const DiffPtr committed =
        TRY(diff::tree_to_tree(repository, found.base.get(), found.tip.get(), 0));
    // With nothing committed since the base, everything is uncommitted.
    const bool base_is_tip =
        git_oid_equal(git_tree_id(found.base.get()), git_tree_id(found.tip.get())) != 0;
    const DiffPtr total = base_is_tip ? nullptr
                                      : TRY(base_to_index(repository, found.base.get(), index.get(),
                                                          uncommitted.get(), committed.get()));
    // HEAD is the branch tip unless the branch is checked out elsewhere or HEAD is detached.
    std::optional<TreePtr> head = head_tree(repository);
    if (!head) return err(std::string("Failed to read HEAD's tree"));
    const bool head_is_tip =
        *head && git_oid_equal(git_tree_id(head->get()), git_tree_id(found.tip.get()));
    const DiffPtr head_to_index =
        head_is_tip ? nullptr : TRY(tree_to_index(repository, head->get(), index.get()));
    scan.release();
    BranchDiffStats stats;
    {
        // Its own counter (the other counts ahead), reading the same packed blobs.
        diff::LineCounter committed_counter(repository, counter.packed_blobs());
        stats.committed =
            TRY(summarise(committed.get(), committed_counter, diff::NewSide::Objects));
    }
    counter.finish_ahead();
    const DiffPtr to_workdir = TRY(scan.take(repository));

    StatsWithUncommitted out;
    out.uncommitted_count =
        count_uncommitted(head_is_tip ? uncommitted.get() : head_to_index.get(), to_workdir.get());
    if (total) {
        TRY(merge_workdir(total.get(), to_workdir.get()));
        out.stats.total = TRY(summarise(total.get(), counter, diff::NewSide::Workdir));
    }
    TRY(merge_workdir(uncommitted.get(), to_workdir.get()));
    out.stats.uncommitted = TRY(summarise(uncommitted.get(), counter, diff::NewSide::Workdir));
    if (!total) out.stats.total = out.stats.uncommitted;
    out.stats.committed = std::move(stats.committed);
    return out;
}

Result<BranchDiffStats, std::string> branch_diff_stats(const Repository& repository,
                                                       std::string_view branch,
                                                       std::string_view base,
                                                       const std::optional<ObjectId>& fork_point) {
    return TRY(branch_diff_stats_with_uncommitted(repository, branch, base, fork_point)).stats;
}

}  // namespace tarvic::git::branch_stats

// The changed-file list: a libgit2 diff chosen by the two sides, rename detection, then one pass
// over its lines to count additions and deletions.
#include "git/diff/changed_files.h"

#include <git2.h>

#include <unordered_map>

#include "base/unicode.h"
#include "git/diff/tree_diff.h"
#include "git/diff/workdir_diff.h"
#include "git/objects/lookup.h"
#include "git/repo.h"

namespace tarvic::git::changed_files {
namespace {

// Lists the files that differ between two sides of a repository, with their line counts.
// get_changed_files resolves both sides, diff_of makes the diff that fits their kinds, rename
// detection rewrites its deltas in place, and process_diff turns them into records through
// delta_walk and adds the counts. One set of workers and one LineCounter serve the whole run:
// tree_to_workdir lets the counter begin early on files found changed, and process_diff asks that
// same counter for the totals.
constexpr std::string_view RESERVED = ".tarvic";

using objects::failure_text;

// An untracked file counts as added. Kinds without a case of their own, a type change for one, end
// as Modified, and so would an unmodified delta, which is why delta_walk drops those before
// asking.
FileStatus status_of(git_delta_t kind) {
    switch (kind) {
        case GIT_DELTA_ADDED:
        case GIT_DELTA_UNTRACKED:
            return FileStatus::Added;
        case GIT_DELTA_DELETED:
            return FileStatus::Deleted;
        case GIT_DELTA_RENAMED:
            return FileStatus::Renamed;
        case GIT_DELTA_COPIED:
            return FileStatus::Copied;
        default:
            return FileStatus::Modified;
    }
}

// The delta's new-side path, else its old-side path; none when neither is UTF-8 text.
std::optional<std::string_view> delta_path(const git_diff_delta& delta) {
    const char* path = delta.new_file.path != nullptr ? delta.new_file.path : delta.old_file.path;
    if (path == nullptr || !unicode::is_valid_utf8(path)) return std::nullopt;
    return std::string_view(path);
}

Result<TreePtr, std::string> head_tree(const Repository& repository) {
    git_object* raw = nullptr;
    // The suffix peels HEAD down to its tree, which is what makes the cast below valid. Without a
    // first commit HEAD resolves to nothing and the call fails.
    int code = git_revparse_single(&raw, repository.get(), "HEAD^{tree}");
    if (code < 0) return err(failure_text(code));
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

// A diff, where its new sides are read from, and whether every delta is patched.
struct SidedDiff {
    DiffPtr diff;
    diff::NewSide side = diff::NewSide::Objects;
    bool every_delta = false;
};

// The tree against the working directory through the index, as libgit2 makes it, with the
// working directory checked on other threads and the files found changed counted meanwhile.
Result<SidedDiff, std::string> tree_to_workdir(const Repository& repository, git_tree* tree,
                                               diff::LineCounter& counter, diff::Workers& workers,
                                               diff::EarlyCheck* early) {
    git_index* raw = nullptr;
    if (const int code = git_repository_index(&raw, repository.get()); code < 0) {
        return err(failure_text(code));
    }
    const IndexPtr index(raw);
    const std::shared_ptr<const diff::IndexFile> index_file =
        diff::index_file_of(index.get(), early);
    counter.start_ahead(index_file, early);
    // Declared after the index, so that on an early return through TRY the scan is destroyed
    // before the index it was given.
    diff::WorkdirScan scan(
        repository, index.get(), [&counter] { return counter.findings(); }, workers);
    DiffPtr diff = TRY(diff::tree_to_index(repository, tree, index.get(), diff::workdir_flags(),
                                           index_file.get()));
    // Looked at before the scan may change the entries' sizes.
    const bool may_misread =
        diff::may_misread_workdir(index.get(), index_file.get(), repository.workdir().value_or(""));
    // Let go only now that the tree diff and the misread test have both used the index as it was
    // loaded.
    scan.release();
    counter.finish_ahead();
    const DiffPtr to_workdir = TRY(scan.take(repository));
    counter.read_from_index(diff::hold_back_kept_out(to_workdir.get(), index.get()));
    TRY(diff::merge_workdir(diff.get(), to_workdir.get()));
    return SidedDiff{std::move(diff), diff::merged_new_side(to_workdir.get()), may_misread};
}

// The diff between the two sides by their kinds; none where the sides cannot differ.
Result<std::optional<SidedDiff>, std::string> diff_of(
    const Repository& repository, const ResolvedTarget& old_side, const ResolvedTarget& new_side,
    diff::LineCounter& counter, diff::Workers& workers, diff::EarlyCheck* early) {
    using Kind = ResolvedTarget::Kind;
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = diff::workdir_flags();
    git_repository* repo = repository.get();
    git_diff* raw = nullptr;
    int code = 0;
    using diff::NewSide;
    const auto objects = [](DiffPtr made) {
        return std::optional<SidedDiff>(SidedDiff{std::move(made), NewSide::Objects});
    };
    if (old_side.kind == Kind::WorkingTree) {
        if (new_side.kind != Kind::Tree) return std::optional<SidedDiff>();
        // HEAD's tree stands in for the working tree here, so edits not committed play no part.
        const TreePtr head = TRY(head_tree(repository));
        return objects(
            TRY(diff::tree_to_tree(repository, head.get(), new_side.tree.get(), options.flags)));
    } else if (old_side.kind == Kind::Index) {
        if (new_side.kind == Kind::Index) return std::optional<SidedDiff>();
        // With a tree as new side, the same tree-to-index call is made as for the reverse pair, so
        // the tree still acts as old: a file staged but absent from the tree is listed as added.
        // The null index makes libgit2 use the repository's own.
        code = new_side.kind == Kind::WorkingTree
                   ? git_diff_index_to_workdir(&raw, repo, nullptr, &options)
                   : git_diff_tree_to_index(&raw, repo, new_side.tree.get(), nullptr, &options);
    } else if (new_side.kind == Kind::WorkingTree) {
        return std::optional<SidedDiff>(
            TRY(tree_to_workdir(repository, old_side.tree.get(), counter, workers, early)));
    } else if (new_side.kind == Kind::Index) {
        code = git_diff_tree_to_index(&raw, repo, old_side.tree.get(), nullptr, &options);
    } else {
        return objects(TRY(diff::tree_to_tree(repository, old_side.tree.get(), new_side.tree.get(),
                                              options.flags)));
    }
    if (code < 0) return err(failure_text(code));
    DiffPtr made(raw);
    // Only the index against the working directory reads its new sides there.
    if (new_side.kind != Kind::WorkingTree) return objects(std::move(made));
    git_index* index = nullptr;
    code = git_repository_index(&index, repo);
    if (code < 0) return err(failure_text(code));
    (void)diff::hold_back_kept_out(made.get(), IndexPtr(index).get());
    return std::optional<SidedDiff>(SidedDiff{std::move(made), NewSide::Workdir});
}

}  // namespace

bool is_reserved(std::string_view path) {
    // The reserved name is 7 characters long: ".tarvic/a" has a slash at position 7 and matches,
    // ".tarvicrc" has an r there and does not. The length is compared first, so that position 7 is
    // read only where it exists.
    return path.starts_with(RESERVED) &&
           (path.size() == RESERVED.size() || path[RESERVED.size()] == '/');
}

DeltaWalk delta_walk(git_diff* diff, std::optional<std::size_t> limit) {
    DeltaWalk walk;
    const std::size_t count = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_delta& delta = *git_diff_get_delta(diff, i);
        const auto path = delta_path(delta);
        // Unmodified: a file git keeps out of the working directory, held back.
        if (!path || is_reserved(*path) || delta.status == GIT_DELTA_UNMODIFIED) continue;
        // Counted before the limit is looked at, and the loop goes on once the list is full: with
        // 26 qualifying deltas and a limit of 20, files holds 20 and total is 26.
        ++walk.total;
        if (limit && walk.files.size() >= *limit) continue;
        ChangedFile file;
        file.path = std::string(*path);
        file.status = status_of(delta.status);
        // A rename whose old path is not UTF-8 stays listed as renamed, only without an old path.
        if (delta.status == GIT_DELTA_RENAMED && delta.old_file.path != nullptr &&
            unicode::is_valid_utf8(delta.old_file.path)) {
            file.old_path = delta.old_file.path;
        }
        walk.files.push_back(std::move(file));
    }
    return walk;
}

Result<std::vector<ChangedFile>, std::string> process_diff(git_diff* diff, diff::NewSide side,
                                                           diff::LineCounter& counter,
                                                           bool every_delta) {
    std::vector<ChangedFile> files = delta_walk(diff, std::nullopt).files;
    // The keys are views into the paths held by files, so that vector must not grow or be
    // reordered while the map is in use.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(files.size());
    // emplace keeps what is there: if files 0 and 3 share a path, the map holds 0.
    for (std::size_t i = 0; i < files.size(); ++i) first.emplace(files[i].path, i);
    // The deltas of listed paths, each with its file (and the others too with `every_delta`,
    // counting for no file); counted together, shared out between threads.
    std::vector<std::size_t> counted;
    // Runs parallel to counted: entry k tells which file the delta counted[k] adds to, none where
    // it is only patched.
    std::vector<std::optional<std::size_t>> file_of;
    const std::size_t deltas = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < deltas; ++i) {
        const git_diff_delta& delta = *git_diff_get_delta(diff, i);
        if (delta.status == GIT_DELTA_UNMODIFIED) continue;
        const auto path = delta_path(delta);
        const auto listed = path ? first.find(*path) : first.end();
        if (listed == first.end() && !every_delta) continue;
        counted.push_back(i);
        file_of.push_back(listed == first.end() ? std::nullopt : std::optional(listed->second));
    }
    const std::vector<diff::LineCount> counts = TRY(counter.count_each(diff, counted, side));
    for (std::size_t k = 0; k < counts.size(); ++k) {
        if (!file_of[k]) continue;
        // Added, not assigned, since several deltas may share one path: two deltas with 2 and 3
        // additions give the file 5.
        files[*file_of[k]].additions += static_cast<std::uint32_t>(counts[k].additions);
        files[*file_of[k]].deletions += static_cast<std::uint32_t>(counts[k].deletions);
    }
    return files;
}

Result<std::vector<ChangedFile>, std::string> get_changed_files(
    const std::filesystem::path& repo_path, const DiffParams& params) {
    // Declared first and so destroyed last: the early check and the counter below are both given
    // these workers.
    diff::Workers workers(diff::REPORT_WORKERS);
    // A revision against the working directory: the working directory is looked at while
    // libgit2 starts and reads the repository.
    const bool against_workdir = params.base.kind == DiffTarget::Kind::Revision &&
                                 params.head.kind == DiffTarget::Kind::WorkingTree;
    const auto early = against_workdir ? diff::EarlyCheck::start(repo_path, workers) : nullptr;
    auto opened = repo::open(repo_path);
    if (!opened.ok()) return err(opened.error().text());
    const Repository& repository = *opened;
    const ResolvedTarget old_side = TRY(diff::resolve_base_target(repository, params));
    const ResolvedTarget new_side = TRY(diff::resolve_target(repository, params.head));
    // Shares the early check's packed blobs, which that check also reads ahead into. Declared
    // after early, the counter is destroyed before it.
    diff::LineCounter counter(repository, early ? early->packed() : nullptr, &workers);
    std::optional<SidedDiff> diff =
        TRY(diff_of(repository, old_side, new_side, counter, workers, early.get()));
    if (!diff) return std::vector<ChangedFile>{};
    // Must come before the records are built: it turns a deleted and an added delta of like
    // content into one renamed delta, so the positions and number of deltas change.
    const int code = git_diff_find_similar(diff->diff.get(), nullptr);
    if (code < 0) return err(failure_text(code));
    return process_diff(diff->diff.get(), diff->side, counter, diff->every_delta);
}

}  // namespace tarvic::git::changed_files

// A tree against the working directory through the index, made as libgit2 makes it (the tree
// against the index, merged with the index against the working directory), with the working
// directory compared on a thread of its own at the only paths where a check made in advance found
// something. Shared by the branch statistics and the changed-file list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/diff/line_counts.h"
#include "git/diff/workers.h"
#include "git/handles.h"
#include "git/repo.h"

struct git_index;
struct git_index_entry;
struct git_tree;

namespace tarvic::git::diff {

// The flags of a diff against the working directory: untracked files and their contents
// included, folders of untracked files walked.
std::uint32_t workdir_flags();

// The tree against the working directory through the index: `tree_to_index` with `workdir_flags`,
// with the index's own changes against the working directory merged in.
Result<void, std::string> merge_workdir(git_diff* tree_to_index, const git_diff* to_workdir);

// Where libgit2 reads the new sides of a diff merged with `to_workdir`: every one from the
// working directory where it holds a change, every one from the index where it holds none.
NewSide merged_new_side(const git_diff* to_workdir);

struct IndexFile;

// Whether the stage-0 entry of `path` in `index` has skip-worktree set. git never looks at such
// an entry's file: one that is absent is unchanged to it, as a sparse checkout leaves every file
// outside its cone, where libgit2 1.5, which knows no sparse checkout, takes it for deleted.
bool skips_worktree(git_index* index, const char* path);

// Takes the absent files of skip-worktree entries out of `to_workdir`, a diff of `index` against
// the working directory, as git leaves them out: each such deletion is made unmodified, which a
// merge into a tree's diff against the index drops (keeping the tree's change to the index, if
// any) and every reader here skips. Answers their paths.
std::vector<std::string> hold_back_kept_out(git_diff* to_workdir, git_index* index);

// Whether libgit2's diff of a tree with the working directory through `index` may give a delta
// whose working file it then cannot read (not there, or not of the size the delta recorded): where
// the index holds an entry libgit2 does not compare with its file (skip-worktree,
// assume-unchanged) whose file changed, or where the entries are out of git's order (libgit2
// pairs them with the wrong files). `checked` is the index file as read here, whose entries are
// in git's order; null where it was refused, and libgit2's entries are looked at instead.
bool may_misread_workdir(git_index* index, const IndexFile* checked,
                         const std::filesystem::path& workdir);

// The index against the working directory, the one diff that looks at the working directory,
// made on a worker through a repository handle of its own (sharing the caller's index) while the
// caller goes on with the diffs of trees; the handle outlives the diff, which points into it.
//
// Where the files that look changed are checked in advance, the files found changed are not read
// and hashed again: for the time of the diff, each one's index entry records a size other than
// its size on disk, which libgit2 takes as a change without reading the file (the deltas keep
// that size for the index side until the diff is made, when the index's own is put back: libgit2
// judges a side by the size its delta records). The entries are changed only once the
// caller has released the index (nothing else compares with it then: what else reads it, looks
// up paths) and are put back after the diff.
// The check also lists the only paths at which the diff can find anything (the files it found
// changed, missing or racy, the names the index does not hold), and the diff looks at those alone.
class WorkdirScan {
  public:
    // `findings` gives what the check in advance found (waiting for it), none where nothing is
    // checked in advance.
    WorkdirScan(const Repository& repository, git_index* index,
                std::function<const WorkdirFindings*()> findings, Workers& workers);
    WorkdirScan(const WorkdirScan&) = delete;
    WorkdirScan& operator=(const WorkdirScan&) = delete;
    ~WorkdirScan() { wait(); }

    // Nothing but the scan compares anything with the index from now on.
    void release();

    // The diff, made here on the caller's own handle where no other handle could be opened.
    Result<DiffPtr, std::string> take(const Repository& repository);

  private:
    void scan();
    void wait();
    // The sizes of the `changed` entries put back into the index sides of `diff`'s deltas.
    static void put_back_sizes(
        git_diff* diff, const std::vector<std::pair<git_index_entry*, std::uint32_t>>& changed);

    git_index* m_index;
    std::function<const WorkdirFindings*()> m_findings;
    std::promise<void> m_released;
    bool m_was_released = false;
    std::optional<Repository> m_handle;
    Result<DiffPtr, std::string> m_diff = err(std::string());
    std::shared_ptr<Job> m_job;
};

}  // namespace tarvic::git::diff

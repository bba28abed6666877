// Diffs that read only what differs. libgit2 1.5 walks every entry of both sides whatever they
// share, so a commit's diff in a tree of 10,000 files costs as much as listing them; here the
// differing paths are found first (by comparing subtree ids, the tree with the index, or checking
// the working directory in advance), and libgit2 diffs only those paths (taken literally), which
// gives the same deltas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/diff/cache_tree.h"
#include "git/handles.h"

namespace tarvic::git {
class Repository;
}

namespace tarvic::git::diff {

struct IndexFile;

// The topmost paths at which the two trees differ: a file whose id or mode differs, a file or
// folder present on one side only, a file on one side and a folder on the other. Folders present
// on both sides with other contents are compared entry by entry. Either tree may be null (empty).
Result<std::vector<std::string>, std::string> changed_paths(const Repository& repository,
                                                            const git_tree* old_tree,
                                                            const git_tree* new_tree);

// The paths at which the tree and the index differ: an index entry whose id or mode differs from
// the tree's file, or which is not a stage-0 entry; a path present on one side only (a folder of
// the tree missing from the index by its own path). None where the index ignores case, whose
// order is not the tree's: the caller then compares everything. With `cached`, the cache tree
// of the index as read from its file (`read_cache_tree`), folders it gives the tree's id are not
// read.
Result<std::optional<std::vector<std::string>>, std::string> changed_paths(
    const Repository& repository, const git_tree* tree, git_index* index,
    const CacheTree* cached = nullptr);

// git_diff_tree_to_tree with the default options and `flags`, limited to the changed paths.
Result<DiffPtr, std::string> tree_to_tree(const Repository& repository, git_tree* old_tree,
                                          git_tree* new_tree, std::uint32_t flags);

// git_diff_tree_to_index with `flags`; only at `paths` (literal paths: none gives an empty diff)
// where given, else at the paths where the two differ (`changed_paths`, with the cache tree of
// `checked`). Both find the paths in libgit2's entries as git orders them, which holds only where
// `checked`, the index file libgit2 read as read and checked here (index_file.h), vouches for it:
// without, libgit2 diffs every path, as it alone would.
Result<DiffPtr, std::string> tree_to_index(const Repository& repository, git_tree* tree,
                                           git_index* index, std::uint32_t flags,
                                           const IndexFile* checked,
                                           const std::vector<std::string>* paths = nullptr);

// git_diff_index_to_workdir with `flags`, only at `paths` where given (as `tree_to_index` takes
// them).
Result<DiffPtr, std::string> index_to_workdir(const Repository& repository, git_index* index,
                                              std::uint32_t flags,
                                              const std::vector<std::string>* paths = nullptr);

}  // namespace tarvic::git::diff

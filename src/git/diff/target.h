// The two sides of a diff as a caller names them (the working directory, the staging index or a
// revision), resolved in an open repository, and one file's bytes or text read from a side.
// Paths from callers are confined to the repository: relative, without ".." components; a
// symbolic link in the working directory is read as its link text and never followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/handles.h"

namespace tarvic::git {

class Repository;

// One side of a diff as the caller names it.
struct DiffTarget {
    enum class Kind { WorkingTree, Index, Revision };

    Kind kind = Kind::WorkingTree;
    // Revision only: any text libgit2's revision parser takes ("main", a commit id, "HEAD~1").
    std::string revision;

    static DiffTarget working_tree() { return {Kind::WorkingTree, {}}; }
    static DiffTarget index() { return {Kind::Index, {}}; }
    static DiffTarget of_revision(std::string text) { return {Kind::Revision, std::move(text)}; }
};

// The two sides of one diff.
struct DiffParams {
    DiffTarget base;
    DiffTarget head;
    // With a revision as base: the old side is the merge base of the head commit and that branch.
    bool merge_base = false;
};

// One side resolved: the working directory, the index, or an owned tree.
struct ResolvedTarget {
    enum class Kind { WorkingTree, Index, Tree };

    Kind kind = Kind::WorkingTree;
    TreePtr tree;
};

}  // namespace tarvic::git

namespace tarvic::git::diff {

// Git's empty tree, which every repository knows.
inline constexpr std::string_view EMPTY_TREE_ID = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Errors of this module and of the diff queries built on it are their display texts: libgit2's
// error with its class and code, an I/O error, or one of these fixed texts.
inline constexpr std::string_view NOT_A_BLOB = "Not a blob";
inline constexpr std::string_view NOT_IN_INDEX = "File not found in index";
inline constexpr std::string_view NOT_UTF8 = "stream did not contain valid UTF-8";

// The refusal of a file path that could leave the repository: empty, absolute, with a ".."
// component or a NUL byte. "Path must be relative and inside the repository: {}".
std::optional<std::string> path_refusal(std::string_view path);

// A revision parsed and peeled to its commit's tree; a revision with '~' or '^' that names no
// object is the empty tree (the parent of a root commit).
Result<ResolvedTarget, std::string> resolve_target(const Repository& repository,
                                                   const DiffTarget& target);

// The old side: resolve_target of the base, or, in merge-base mode with a revision as base, the
// tree of the merge base of the head commit (HEAD's for the working tree and the index) and that
// branch.
Result<ResolvedTarget, std::string> resolve_base_target(const Repository& repository,
                                                        const DiffParams& params);

// The bytes of the file at `path` (relative, "/" separators) on a side; the working directory is
// read below `workdir`.
Result<std::string, std::string> get_bytes_from_resolved_target(
    const Repository& repository, const std::filesystem::path& workdir, std::string_view path,
    const ResolvedTarget& target);

// The same, as UTF-8 text (NOT_UTF8 otherwise).
Result<std::string, std::string> get_content_from_resolved_target(
    const Repository& repository, const std::filesystem::path& workdir, std::string_view path,
    const ResolvedTarget& target);

// The UTF-8 text of the blob at `path` in the tree.
Result<std::string, std::string> get_file_content_from_tree(const Repository& repository,
                                                            const git_tree* tree,
                                                            std::string_view path);

// The file at `path` below `workdir`, without following any symbolic link on the way: a link is
// read as its link text; a directory or other special file is an error (never opened for
// reading). The path is checked with path_refusal first.
Result<std::string, std::string> read_worktree_file(const std::filesystem::path& workdir,
                                                    std::string_view path);

// Whether a zero byte occurs within the first 8192 bytes.
bool looks_binary(std::string_view bytes);

}  // namespace tarvic::git::diff

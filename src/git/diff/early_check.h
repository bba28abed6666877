// The check of the working directory against the index, started before libgit2 has even been
// set up: the index file is read here (the plain forms git writes by default) and the tracked
// files are looked at on threads of their own while the library starts and reads the same index.
// The result is used only where the files and settings the library's index gives are the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff/index_file.h"
#include "git/diff/packed_blobs.h"
#include "git/diff/workdir_check.h"

struct git_index;

namespace tarvic::git::diff {

// The files and settings from libgit2's index, for the working directory `root`.
CheckInput check_input(git_index* index, std::string root);

// Whether two inputs would give the same check (the number of threads aside).
bool same_input(const CheckInput& one, const CheckInput& other);

// The cache tree of libgit2's `index` as it was read from its file: read from the file again,
// where the file is still the one read (the same checksum). None where it is not, or has none.
std::optional<CacheTree> read_cache_tree(git_index* index);

// An index file read and checked on its own.
struct EarlyCheck {
    // The index file read, which the files' paths point into.
    std::shared_ptr<IndexFile> index;
    CheckResult result;
};

// Reads the index file of the working directory `root` (as libgit2 names it, with a final slash;
// its git directory is `git_dir`) and checks its files; none where the index is not in a form
// read here (version 4, a split or sparse index) or could not be read. With `read_ahead`, the
// blobs of the files whose content differs are read ahead from the packs from the time they are
// known: counting their lines needs them, and reading them takes longer than the rest of the check.
std::optional<EarlyCheck> check_early(const std::string& root, const std::filesystem::path& git_dir,
                                      ReadAhead* read_ahead = nullptr);

// A check started early: its result to come, and the packed blobs it reads ahead into.
struct EarlyCheckRun {
    std::shared_ptr<PackedBlobs> packed;
    std::unique_ptr<ReadAhead> read_ahead;
    std::future<std::optional<EarlyCheck>> check;
};

// Starts `check_early` for the repository whose working directory is `code_root` on a thread of
// its own, reading ahead into packed blobs of the repository's objects; the future waits for it
// when dropped, and the reading ahead is stopped then. An empty future where the code root has no
// `.git` directory of its own (a linked worktree's is a file), which leaves the check to libgit2.
EarlyCheckRun start_early_check(const std::filesystem::path& code_root);

}  // namespace tarvic::git::diff

// What changed between the two sides of a diff: the changed-file list with line counts, and the
// delta walk that turns a libgit2 diff into changed-file records (shared with the statistics).
// The product's reserved directory ".tarvic" is never listed or counted.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/diff/line_counts.h"
#include "git/diff/target.h"
#include "git/types.h"

struct git_diff;

namespace tarvic::git::changed_files {

// Whether the path is ".tarvic" or lies below "./.tarvic/".
bool is_reserved(std::string_view path);

// The first changed files of a diff (at most `limit`, all without one), in delta order, with no
// line counts; `total` counts every delta that qualified. Deltas without a UTF-8 path, those in
// the reserved directory and unmodified ones (files git keeps out of the working directory, held
// back: hold_back_kept_out) are skipped. Every other delta counts, also one whose two sides hold
// the same bytes (a change staged and undone in the working directory), as libgit2 counts it.
struct DeltaWalk {
    std::vector<ChangedFile> files;
    std::size_t total = 0;
};
DeltaWalk delta_walk(git_diff* diff, std::optional<std::size_t> limit);

// Every changed file of the diff with its added and deleted lines, counted by `counter`; a
// delta's lines count for the first listed file of its path. `side` names the diff's new side.
// With `every_delta`, the deltas of no listed file (the reserved directory's) are patched too,
// counting for nothing, so that a patch that fails there fails the list as it fails libgit2's
// print of the whole diff.
Result<std::vector<ChangedFile>, std::string> process_diff(git_diff* diff, diff::NewSide side,
                                                           diff::LineCounter& counter,
                                                           bool every_delta = false);

// Opens the repository at `repo_path` (no search upwards; also the working directory) and lists
// the files that differ between the two sides, renames paired.
Result<std::vector<ChangedFile>, std::string> get_changed_files(
    const std::filesystem::path& repo_path, const DiffParams& params);

}  // namespace tarvic::git::changed_files

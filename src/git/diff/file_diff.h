// The diff of one file between the two sides of a diff: its status, both full texts and its
// hunks, or a message in place of the hunks for binary files and files too long to diff.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/diff/target.h"
#include "git/types.h"

namespace tarvic::git::file_diff {

// Files with more lines than this are not diffed.
inline constexpr std::size_t MAX_LINES = 100000;
// Diffs with more added and deleted lines than this carry a warning.
inline constexpr std::size_t LARGE_DIFF_CHANGES = 10000;

inline constexpr std::string_view RESERVED_REFUSAL = "Cannot get diff for .tarvic/ file";
inline constexpr std::string_view NOT_FOUND = "File not found in either base or head";
inline constexpr std::string_view BINARY_MESSAGE = "Binary file changed";

// The number of lines of a text: line feeds end lines, a last line without one counts.
std::size_t count_lines(std::string_view text);

// Opens the repository at `repo_path` (also the working directory) and diffs `path` between the
// two sides; with `old_path`, the old side is read from there first (a rename). Paths must be
// relative and inside the repository.
Result<FileDiff, std::string> get_file_diff(const std::filesystem::path& repo_path,
                                            std::string_view path,
                                            const std::optional<std::string>& old_path,
                                            const DiffParams& params);

}  // namespace tarvic::git::file_diff

// The hunks of one file's diff, with numbered lines and change-block marks, from one of four
// sources: a libgit2 diff of the one path, an in-memory patch of the two texts, or the whole file
// as added or as deleted when it exists on one side only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "git/diff/target.h"
#include "git/types.h"

namespace tarvic::git::diff {

using Hunks = std::vector<DiffHunk>;

// The hunks of `path` between two sides; `old_path` differs from `path` only for a rename, whose
// hunks come from the two texts. `workdir` is where working-directory files are read.
Result<Hunks, std::string> generate_diff_hunks(const Repository& repository,
                                               const std::filesystem::path& workdir,
                                               std::string_view path, std::string_view old_path,
                                               const ResolvedTarget& old_side,
                                               const ResolvedTarget& new_side);

// The hunks of an in-memory patch of two texts (libgit2's default options, 3 lines of context,
// headers "@@ -{},{} +{},{} @@"); with one text only, the whole text as one added or deleted
// hunk.
Result<Hunks, std::string> generate_hunks_from_content(const std::optional<std::string>& old_text,
                                                       const std::optional<std::string>& new_text);

// The file as wholly deleted: its text on the old side in one hunk "@@ -1,{} +0,0 @@\n".
Result<Hunks, std::string> generate_deleted_file_hunks(const Repository& repository,
                                                       const std::filesystem::path& workdir,
                                                       std::string_view path,
                                                       const ResolvedTarget& old_side);

// The file at `path` below `workdir` as wholly added: one hunk "@@ -0,0 +1,{} @@\n".
Result<Hunks, std::string> generate_untracked_file_hunks(const std::filesystem::path& workdir,
                                                         std::string_view path);

// Marks every line of every change block (a run of deletions directly followed by a run of
// additions) as changed.
void mark_change_blocks(std::vector<DiffLine>& lines);

// Builds hunks from the lines libgit2's patch printer hands out, one at a time.
class HunkParser {
  public:
    // `origin` is libgit2's line origin character; `content` the line's bytes.
    void parse_diff_to_hunks(char origin, std::string_view content);
    // The finished hunks, the one in progress included.
    Hunks finish();

  private:
    void close_hunk();

    Hunks m_hunks;
    std::optional<std::vector<DiffLine>> m_lines;
    std::string m_header;
    std::uint32_t m_old_start = 0;
    std::uint32_t m_old_count = 0;
    std::uint32_t m_new_start = 0;
    std::uint32_t m_new_count = 0;
    std::uint32_t m_old_line = 0;
    std::uint32_t m_new_line = 0;
};

}  // namespace tarvic::git::diff

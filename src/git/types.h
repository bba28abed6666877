// Records the git integration reports diffs, statistics and commit history in. Each is a plain
// value that owns its texts; git/queries/records_json.h writes them as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvic::git {

// "untracked" is never produced: untracked files are listed as added.
enum class FileStatus { Added, Modified, Deleted, Renamed, Copied, Untracked };

// "nonewline" is never produced.
enum class DiffLineType { Context, Addition, Deletion, NoNewline };

// One entry of a changed-file list.
struct ChangedFile {
    // The new-side path, or the old-side path when the file has no new side.
    std::string path;
    FileStatus status = FileStatus::Modified;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    // Renamed files only.
    std::optional<std::string> old_path;

    friend bool operator==(const ChangedFile&, const ChangedFile&) = default;
};

// One line of a hunk.
struct DiffLine {
    DiffLineType line_type = DiffLineType::Context;
    // None on the side the line does not exist on.
    std::optional<std::uint32_t> old_line_number;
    std::optional<std::uint32_t> new_line_number;
    // The line's text with its line feed when the diff gives one.
    std::string content;
    // A deletion or addition of a change block: deletions directly followed by additions.
    bool is_changed = false;

    friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

struct DiffHunk {
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 0;
    std::string header;
    std::vector<DiffLine> lines;

    friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// The diff of one file between two sides.
struct FileDiff {
    std::string path;
    // Set when the old side was read from another path (a rename, or a deletion found there).
    std::optional<std::string> old_path;
    FileStatus status = FileStatus::Modified;
    bool is_binary = false;
    // Binary files, files too long to diff and very large diffs.
    std::optional<std::string> error_message;
    // The whole text of each side that exists (not for binary or too-long files).
    std::optional<std::string> original_content;
    std::optional<std::string> modified_content;
    std::vector<DiffHunk> hunks;

    friend bool operator==(const FileDiff&, const FileDiff&) = default;
};

// Statistics of one diff: libgit2's totals and the first changed files.
struct DiffStats {
    std::uint32_t files = 0;
    std::uint32_t additions = 0;
    std::uint32_t deletions = 0;
    // At most 20 entries, with no line counts.
    std::vector<ChangedFile> files_list;
    // More files qualified for the list than it holds.
    bool files_truncated = false;

    friend bool operator==(const DiffStats&, const DiffStats&) = default;
};

// One commit.
struct CommitHistoryItem {
    // 40 lower-case hexadecimal digits, and the first 7 of them.
    std::string hash;
    std::string short_hash;
    std::string message;
    std::string author;
    std::string author_email;
    // The committer time in seconds since the epoch.
    std::int64_t timestamp = 0;
    bool is_branch_commit = false;
    std::optional<std::uint32_t> additions;
    std::optional<std::uint32_t> deletions;
    std::optional<std::uint32_t> file_count;
    std::vector<ChangedFile> files;
    bool files_truncated = false;
    std::vector<std::string> artifact_ids;

    friend bool operator==(const CommitHistoryItem&, const CommitHistoryItem&) = default;
};

// The answer of a history query.
struct CommitQueryResult {
    std::vector<CommitHistoryItem> commits;
    // Commits that passed the filters, also those beyond the limit.
    std::uint64_t total_count = 0;
    std::uint64_t branch_commit_count = 0;
    std::uint64_t unpushed_commit_count = 0;
    std::string branch;
    bool is_artifact_branch = false;
    // The branch name after "artifact/" on an artifact branch.
    std::optional<std::string> artifact_id;

    friend bool operator==(const CommitQueryResult&, const CommitQueryResult&) = default;
};

}  // namespace tarvic::git

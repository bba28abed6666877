// Records the git integration reports commits and changed files in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvic::git {

enum class FileStatus { Added, Modified, Deleted, Renamed, Copied, Untracked };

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

}  // namespace tarvic::git

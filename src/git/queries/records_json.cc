// The JSON writers of the diff and history records, written straight into one text.
#include "git/queries/records_json.h"

#include <cstdint>
#include <optional>

#include "base/json.h"
#include "base/json_text.h"

namespace tarvic::git::records {
namespace {

// A record or a list of records as a member's value, written straight into the text.
template <class T>
auto nested(const T& value) {
    // Holds a reference, so the value must outlive the returned function; the writers below use it
    // within one chain while the record is alive. The overload of write is picked by type: a
    // vector goes to the array template, which calls the record's own writer for each element.
    return [&value](std::string& out) { write(out, value); };
}

// A list that is left out when it is empty.
template <class T>
auto nested_if_any(const std::vector<T>& items) {
    // An empty optional makes the object writer drop the key altogether, whereas nested() on an
    // empty list writes []. The reference rule of nested() holds here too.
    return items.empty() ? std::nullopt : std::optional(nested(items));
}

// A flag that is left out unless it is set.
std::optional<bool> true_only(bool value) { return value ? std::optional(true) : std::nullopt; }

}  // namespace

// Returns a view of a string literal, so callers can keep it for any length of time.
std::string_view status_text(FileStatus status) {
    switch (status) {
        case FileStatus::Added:
            return "added";
        case FileStatus::Modified:
            return "modified";
        case FileStatus::Deleted:
            return "deleted";
        case FileStatus::Renamed:
            return "renamed";
        case FileStatus::Copied:
            return "copied";
        case FileStatus::Untracked:
            return "untracked";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can warn when a new status is not handled.
    return "modified";
}

std::string_view line_type_text(DiffLineType type) {
    switch (type) {
        case DiffLineType::Context:
            return "context";
        case DiffLineType::Addition:
            return "addition";
        case DiffLineType::Deletion:
            return "deletion";
        case DiffLineType::NoNewline:
            return "nonewline";
    }
    // The same fallback for a value outside the enumerators, read as an unchanged context line.
    return "context";
}

// Lets a list of plain strings, such as a commit's artifact ids, go through the same array
// template as a list of records.
void write(std::string& out, const std::string& text) { json::append_quoted(out, text); }

void write(std::string& out, const ChangedFile& file) {
    // The old path takes the default rule for absent values and is left out, so only entries that
    // have one carry the key.
    json::ObjectWriter(out)
        .text("path", file.path)
        .text("status", status_text(file.status))
        .unsigned_integer("additions", file.additions)
        .unsigned_integer("deletions", file.deletions)
        .text("oldPath", file.old_path)
        .close();
}

void write(std::string& out, const DiffLine& line) {
    json::ObjectWriter(out)
        .text("lineType", line_type_text(line.line_type))
        .unsigned_integer("oldLineNumber", line.old_line_number, json::Absent::Null)
        .unsigned_integer("newLineNumber", line.new_line_number, json::Absent::Null)
        .text("content", line.content)
        .boolean("isChanged", true_only(line.is_changed))
        .close();
}

void write(std::string& out, const DiffHunk& hunk) {
    // The lines key is written even for a hunk without lines, as an empty array.
    json::ObjectWriter(out)
        .unsigned_integer("oldStart", hunk.old_start)
        .unsigned_integer("oldLines", hunk.old_lines)
        .unsigned_integer("newStart", hunk.new_start)
        .unsigned_integer("newLines", hunk.new_lines)
        .text("header", hunk.header)
        .member("lines", nested(hunk.lines))
        .close();
}

void write(std::string& out, const FileDiff& diff) {
    // Two rules for absent text meet here: oldPath becomes null, while the error message and both
    // contents disappear. A binary file therefore shows its message and no content keys, but still
    // has an empty hunks array.
    json::ObjectWriter(out)
        .text("path", diff.path)
        .text("oldPath", diff.old_path, json::Absent::Null)
        .text("status", status_text(diff.status))
        .boolean("isBinary", diff.is_binary)
        .text("errorMessage", diff.error_message)
        .text("originalContent", diff.original_content)
        .text("modifiedContent", diff.modified_content)
        .member("hunks", nested(diff.hunks))
        .close();
}

void write(std::string& out, const DiffStats& stats) {
    // The totals stand apart from the list, so files may say 25 while filesList holds fewer. An
    // empty list and an unset truncation flag leave no key.
    json::ObjectWriter(out)
        .unsigned_integer("files", stats.files)
        .unsigned_integer("additions", stats.additions)
        .unsigned_integer("deletions", stats.deletions)
        .member("filesList", nested_if_any(stats.files_list))
        .boolean("filesTruncated", true_only(stats.files_truncated))
        .close();
}

void write(std::string& out, const CommitHistoryItem& item) {
    // The three statistics are optional: absent ones are left out, but a zero that was set is
    // written as 0, which keeps "no changes" apart from "not computed". The timestamp goes through
    // the signed writer, since times before 1970 are negative.
    json::ObjectWriter(out)
        .text("hash", item.hash)
        .text("shortHash", item.short_hash)
        .text("message", item.message)
        .text("author", item.author)
        .text("authorEmail", item.author_email)
        .integer("timestamp", item.timestamp)
        .boolean("isBranchCommit", item.is_branch_commit)
        .unsigned_integer("additions", item.additions)
        .unsigned_integer("deletions", item.deletions)
        .unsigned_integer("fileCount", item.file_count)
        .member("files", nested_if_any(item.files))
        .boolean("filesTruncated", true_only(item.files_truncated))
        .member("artifactIds", nested_if_any(item.artifact_ids))
        .close();
}

void write(std::string& out, const CommitQueryResult& result) {
    // The artifact id is null when there is none, and an empty id is written as "", so the two
    // stay distinct. An empty commit list is still written as [].
    json::ObjectWriter(out)
        .member("commits", nested(result.commits))
        .unsigned_integer("totalCount", result.total_count)
        .unsigned_integer("branchCommitCount", result.branch_commit_count)
        .unsigned_integer("unpushedCommitCount", result.unpushed_commit_count)
        .text("branch", result.branch)
        .boolean("isArtifactBranch", result.is_artifact_branch)
        .text("artifactId", result.artifact_id, json::Absent::Null)
        .close();
}

}  // namespace tarvic::git::records

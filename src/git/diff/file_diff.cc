// One file's diff: both sides read whole, the binary and size limits applied, then the hunks.
#include "git/diff/file_diff.h"

#include <algorithm>

#include "base/unicode.h"
#include "git/diff/changed_files.h"
#include "git/diff/hunks.h"
#include "git/repo.h"

namespace tarvic::git::file_diff {
namespace {

// Any failure to read gives no text, and its message is dropped: the caller takes it as the file
// being absent on that side. An empty file is different, as it gives an empty string.
std::optional<std::string> read_side(const Repository& repository,
                                     const std::filesystem::path& workdir, std::string_view path,
                                     const ResolvedTarget& side) {
    auto bytes = diff::get_bytes_from_resolved_target(repository, workdir, path, side);
    if (!bytes.ok()) return std::nullopt;
    return std::move(bytes).value();
}

// A missing side is never binary, so an added or deleted file is judged by the one side it has.
// Text that is not valid UTF-8 counts as binary too, even without a zero byte.
bool binary_side(const std::optional<std::string>& side) {
    return side && (diff::looks_binary(*side) || !unicode::is_valid_utf8(*side));
}

// Context lines do not count, and a replaced line counts twice, as a deletion and an addition:
// 5000 replaced lines are 10000 changes.
std::size_t count_changes(const diff::Hunks& hunks) {
    std::size_t changes = 0;
    for (const DiffHunk& hunk : hunks) {
        changes += static_cast<std::size_t>(
            std::count_if(hunk.lines.begin(), hunk.lines.end(), [](const DiffLine& line) {
                return line.line_type == DiffLineType::Addition ||
                       line.line_type == DiffLineType::Deletion;
            }));
    }
    return changes;
}

}  // namespace

std::size_t count_lines(std::string_view text) {
    const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    // "a\nb" has one feed and an unended last line, so 2; "a\n" gives 1. The empty check must
    // stand before back(), which is undefined on an empty view.
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

Result<FileDiff, std::string> get_file_diff(const std::filesystem::path& repo_path,
                                            std::string_view path,
                                            const std::optional<std::string>& old_path,
                                            const DiffParams& params) {
    auto opened = repo::open(repo_path);
    if (!opened.ok()) return err(opened.error().text());
    const Repository& repository = *opened;
    if (changed_files::is_reserved(path)) return err(std::string(RESERVED_REFUSAL));
    // Both paths are checked before either side is read, so a refused path never reaches
    // read_side.
    if (auto refusal = diff::path_refusal(path)) return err(std::move(*refusal));
    if (old_path) {
        if (auto refusal = diff::path_refusal(*old_path)) return err(std::move(*refusal));
    }
    const ResolvedTarget old_side = TRY(diff::resolve_base_target(repository, params));
    const ResolvedTarget new_side = TRY(diff::resolve_target(repository, params.head));

    std::optional<std::string> old_bytes;
    // Tells whether the old text really came from `old_path`; a given old path that yields nothing
    // must not make the file a rename.
    bool from_old_path = false;
    if (old_path) {
        old_bytes = read_side(repository, repo_path, *old_path, old_side);
        from_old_path = old_bytes.has_value();
    }
    if (!old_bytes) old_bytes = read_side(repository, repo_path, path, old_side);
    std::optional<std::string> new_bytes = read_side(repository, repo_path, path, new_side);

    if (!old_bytes && !new_bytes) return err(std::string(NOT_FOUND));
    FileDiff diff;
    diff.path = std::string(path);
    // The case of both sides missing has returned above, so Deleted means there is an old text and
    // Added a new one. Missing sides are tested before the rename.
    diff.status = !new_bytes      ? FileStatus::Deleted
                  : !old_bytes    ? FileStatus::Added
                  : from_old_path ? FileStatus::Renamed
                                  : FileStatus::Modified;
    if (from_old_path) diff.old_path = old_path;

    if (binary_side(old_bytes) || binary_side(new_bytes)) {
        diff.is_binary = true;
        diff.error_message = std::string(BINARY_MESSAGE);
        return diff;
    }
    // The new text is measured where there is one; the old text only for a deletion.
    const std::size_t lines = count_lines(new_bytes ? *new_bytes : *old_bytes);
    if (lines > MAX_LINES) {
        diff.error_message = "File has too many lines to display diff (" + std::to_string(lines) +
                             " lines). Maximum is " + std::to_string(MAX_LINES) + " lines.";
        return diff;
    }
    const std::string_view old_side_path =
        diff.status == FileStatus::Renamed ? std::string_view(*old_path) : path;
    diff.hunks = TRY(
        diff::generate_diff_hunks(repository, repo_path, path, old_side_path, old_side, new_side));
    const std::size_t changes = count_changes(diff.hunks);
    // Only a warning: unlike the line limit above, which returns early, the hunks and both texts
    // are still given.
    if (changes > LARGE_DIFF_CHANGES) {
        diff.error_message =
            "Large diff: " + std::to_string(changes) + " changes. Loading may be slow.";
    }
    diff.original_content = std::move(old_bytes);
    diff.modified_content = std::move(new_bytes);
    return diff;
}

}  // namespace tarvic::git::file_diff

// The tracked files of a working directory that may differ from their index entries: found by
// their stat data, compared field by field as libgit2 compares them, and where no attribute or
// conversion can apply, settled by hashing their content, so that a comparison of the index with
// the working directory need not read and hash them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "git/diff/workers.h"
#include "git/handles.h"

namespace tarvic::git::diff {

// A tracked file as its index entry describes it; the path is the entry's own, which the index
// keeps while the file is looked at.
struct TrackedFile {
    std::string_view path;
    ObjectId id;
    std::uint32_t mode = 0;
    std::uint32_t size = 0;
    std::uint32_t inode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::int32_t mtime_seconds = 0;
    std::uint32_t mtime_nanoseconds = 0;
    std::int32_t ctime_seconds = 0;
    std::uint32_t ctime_nanoseconds = 0;
};

// A tracked file that a comparison of stat data cannot call unchanged.
struct CheckedFile {
    // Its position in the tracked files.
    std::size_t file = 0;
    // A regular file (not a link) whose content differs from the entry's blob, and which libgit2
    // would read and find so whatever its settings: its size on disk.
    std::optional<std::uint32_t> modified_size;
    // Hashed here: whether the content is the entry's blob; none where an attribute or a
    // conversion may apply or the file could not be read.
    std::optional<bool> same_content;
    // The bytes read, kept for counting lines (small files only); none otherwise.
    std::optional<std::string> content;
    // The number of bytes hashed.
    std::size_t size = 0;
};

struct CheckSettings {
    // The working directory.
    std::string root;
    // When the index file was last written (seconds); none where it could not be read.
    std::optional<std::int64_t> index_written;
    // The paths of the index entries that are not among the tracked files checked (conflicts,
    // submodules, files only intended to be added).
    std::vector<std::string> other_paths;
    // Directories (relative, "" for the top) with a tracked or present ".gitattributes" known in
    // advance; the working directory is probed for the others.
    std::unordered_set<std::string> attribute_directories;
};

struct CheckResult {
    // The tracked files whose stat data differ from their entries', in the order of the files;
    // each read and hashed where that settles it.
    std::vector<CheckedFile> changed;
    // Every path at which a comparison of the index with the working directory can find
    // anything: those files, the ones missing or racy (changed no earlier than the index was
    // written), the other entries, each name in a tracked directory that the index does not
    // hold (with a tracked file beside it, so that its directory still reads as tracked); none
    // where a tracked directory could not be read.
    std::optional<std::vector<std::string>> paths;
};

// Called with the changed files once they are hashed, before the working directory is listed.
using HashedHook = std::function<void(const std::vector<CheckedFile>&)>;

// The check, shared out between this thread and a few of `workers` where given; none where a
// part of it failed.
std::optional<CheckResult> check_tracked_files(const std::vector<TrackedFile>& files,
                                               const CheckSettings& settings, Workers* workers,
                                               const HashedHook& hashed = nullptr);

}  // namespace tarvic::git::diff

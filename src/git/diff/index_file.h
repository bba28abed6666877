// Git's index file read whole, without libgit2, and checked before anything of it is used: its
// signature and version, its entry count against its size, every entry within the file with a
// path that stays inside the working directory, the entries in git's order (each path at stage 0
// alone or at conflict stages alone), its extensions, and the checksum it ends with. Only the
// plain forms git writes by default are read (versions 2 and 3, no split or sparse index);
// anything else is refused, and the caller then leaves the index to libgit2 alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff/cache_tree.h"
#include "git/diff/workdir_check.h"
#include "git/handles.h"

namespace tarvic::git::diff {

// What a check looks at, made from an index: the tracked files (their paths pointing into the
// index's bytes) and the settings that come from the index.
struct CheckInput {
    std::vector<TrackedFile> files;
    CheckSettings settings;
};

struct IndexFile {
    // The file's bytes, which the paths point into.
    std::string bytes;
    // The files checked against the working directory and the settings from the index; the
    // time the file was written is that of the very file read.
    CheckInput input;
    std::size_t entries = 0;
    // The entries libgit2 is told not to compare with their files (skip-worktree,
    // assume-unchanged), in the order of the file.
    std::vector<TrackedFile> uncompared;
    // The cache tree, where the index has one, knowing only the trees its entries make.
    std::optional<CacheTree> cache_tree;
    // The checksum the file ends with, which its bytes were found to hash to.
    ObjectId checksum;
};

// The index file's bytes checked and read; none where they are refused. The time it was written
// is left unknown.
std::shared_ptr<IndexFile> parse_index_file(std::string bytes);

// The index file at `path` read through one descriptor, its time taken from that descriptor;
// none where it cannot be read or is refused.
std::shared_ptr<IndexFile> read_index_file(const std::filesystem::path& path);

// Whether a path of an index entry stays inside the working directory as git requires it:
// relative, no empty, ".", ".." or ".git" component.
bool is_safe_entry_path(std::string_view path);

}  // namespace tarvic::git::diff

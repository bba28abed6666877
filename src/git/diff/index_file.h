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

// The parts of the index file's layout that every reader of it shares.
inline constexpr std::size_t INDEX_HEADER_SIZE = 12;
// An entry's fixed part: its stat data, its id and its flags, which end at this size.
inline constexpr std::size_t INDEX_ENTRY_FIXED = 62;
// The smallest entry: its fixed part, a path of one byte and its end (a NUL, or a NUL after the
// count of bytes kept of the previous path in version 4).
inline constexpr std::size_t INDEX_SMALLEST_ENTRY = 64;
// The flag of an entry whose fixed part is followed by two more bytes of flags.
inline constexpr std::uint16_t INDEX_EXTENDED_FLAG = 0x4000;

// The header: "DIRC", then the version and the entry count, each four bytes.
struct IndexHeader {
    std::uint32_t version = 0;
    std::uint32_t entries = 0;
};

// The header of a file long enough for a header and the checksum that begins "DIRC"; none for
// anything else.
std::optional<IndexHeader> read_index_header(std::string_view bytes);

// Whether the file has room for the entries the header counts, each of the smallest size, before
// anything is made for them.
bool index_has_room_for(std::string_view bytes, const IndexHeader& header);

// Whether the file ends with the SHA-1 of everything before it.
bool index_checksum_matches(std::string_view bytes);

// An extension: four bytes of name, then its data, of the size the four bytes after the name give.
struct IndexExtension {
    std::string_view name;
    std::string_view data;
};

// The extensions from `at`, where the entries end, to the checksum, in order; none where one runs
// past the checksum.
std::optional<std::vector<IndexExtension>> read_index_extensions(std::string_view bytes,
                                                                 std::size_t at);

// Whether git requires its readers to know the extension: a name not starting with a capital
// letter. A reader may skip any other.
bool is_mandatory_extension(std::string_view name);

}  // namespace tarvic::git::diff

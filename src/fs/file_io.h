// File-system primitives of the project store: sorted directory reads, whole-file writes through a
// temporary file, exclusive creation and renames that never replace an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace tarvic::fs::file_io {

// The system's description of an errno value ("No such file or directory").
std::string system_message(int error);

// An entry of a directory, with what the directory itself tells of it, so that listings need not
// examine every file.
struct DirEntry {
    // Unknown for symbolic links and on file systems that do not tell.
    enum class Type { File, Directory, Other, Unknown };
    std::string name;
    Type type = Type::Unknown;
    std::uint64_t inode = 0;
};

// The entries of a directory, without "." and "..", in ascending byte order of their names.
Result<std::vector<DirEntry>, std::error_code> read_directory(const std::filesystem::path& dir);

// These follow symbolic links; a path that cannot be examined is none of them.
bool path_exists(const std::filesystem::path& path);
bool path_is_directory(const std::filesystem::path& path);
bool path_is_regular_file(const std::filesystem::path& path);

// Creates the directory and its missing ancestors (mode 0777 before the process mask). Gives the
// directories it made, outermost first, so that a write that then fails can remove them again; on
// failure it has made none.
Result<std::vector<std::filesystem::path>, std::error_code> make_directories(
    const std::filesystem::path& dir);

// Removes directories that make_directories made, innermost first, as long as they are empty.
void remove_made_directories(const std::vector<std::filesystem::path>& created);

// Replaces the file's content, or creates it (mode 0666 before the process mask): the text goes
// to a new file in the same directory, is synced, and is renamed over the target, which keeps its
// permission bits. A reader sees the old text or the new one, never a mix; on failure the old
// file is untouched and no temporary file is left. A symbolic link is followed, and the file it
// names is replaced.
Result<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view text);

// Creates the file with the whole text (mode 0666 before the process mask), or fails with EEXIST
// when any entry of that name exists. No partly written file is ever visible under the name.
Result<void, std::error_code> create_file_exclusive(const std::filesystem::path& path,
                                                    std::string_view text);

// Renames a file; fails with EEXIST rather than replace an entry under the new name.
Result<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// Whether both paths name the same file (same device and inode, links followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarvic::fs::file_io

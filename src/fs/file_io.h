// File-system primitives of the project store, relative to an open directory: sorted directory
// reads, whole-file writes through a temporary file, exclusive creation and renames that never
// replace an existing entry. Names are single path components, and no symbolic link under a name
// is ever followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "platform/fd.h"
#include "platform/new_file.h"

namespace tarvic::fs::file_io {

// What an entry of a directory is, symbolic links not followed.
enum class EntryType { File, Directory, Link, Other, Unknown };

// An entry of a directory, with what the directory itself tells of it, so that listings need not
// examine every file.
struct DirEntry {
    std::string name;
    // Unknown on file systems that do not tell.
    EntryType type = EntryType::Unknown;
};

// The entries of the open directory, without "." and "..", in ascending byte order of their
// names. The descriptor stays open.
Result<std::vector<DirEntry>, std::error_code> read_directory(int dir);

// What the entry `name` of the open directory is (never Unknown); ENOENT when there is none.
Result<EntryType, std::error_code> entry_type(int dir, const std::string& name);

// Replaces the content of the file `name` in the open directory, or creates it (mode 0666 before
// the process mask): the text goes to a new file in the same directory, is synced, and is renamed
// over the target, which keeps its permission bits. The new file is named
// ".{name}.tmp-{pid}-{random}" and its writer holds it locked until the rename, so that one left
// behind by a writer that was killed is known as such: every write removes those of the directory
// whose writer is gone (remove_stale_temporaries). A reader sees the old text or the new one,
// never a mix; on failure the old file is untouched and no temporary file is left. A symbolic link
// under the name is never written through (ELOOP), nor is a directory replaced (EISDIR), nor a file
// without its owner's write bit (EACCES, whoever writes).
Result<void, std::error_code> write_file(int dir, const std::string& name, std::string_view text);

// Creates the file `name` with the whole text (mode 0666 before the process mask), or fails with
// EEXIST when any entry of that name exists. No partly written file is ever visible under the
// name, and of several processes creating the same name at once exactly one succeeds.
Result<void, std::error_code> create_file_exclusive(int dir, const std::string& name,
                                                    std::string_view text);

// How long a writer waits for the lock of a record file before it gives up.
inline constexpr std::chrono::milliseconds LOCK_WAIT{10'000};

// Waits for an exclusive advisory lock on the regular file `name` of the open directory and holds
// it as long as the descriptor stays open. Writers of a file take it from their read of the text
// to the rename of the new one (or to its removal or renaming), so that they take turns; readers
// take none. The lock is on the file that the name holds once it is granted: a file renamed over
// the name meanwhile is locked afresh, and a file removed or renamed meanwhile is gone (ENOENT).
// ENOENT when there is no such file, ELOOP for a symbolic link, EINVAL for an entry that is not a
// regular file, ETIMEDOUT when the lock was not granted within `wait`.
Result<platform::Fd, std::error_code> lock_file(int dir, const std::string& name);
Result<platform::Fd, std::error_code> lock_file(int dir, const std::string& name,
                                                std::chrono::milliseconds wait);
// What a writer says when the lock of the file at `path` was not granted within the wait.
std::string lock_busy_message(std::string_view path);

// Removes the temporary files that writers of the open directory left behind when they ended
// before renaming them into place: those that nobody holds locked and that were written to (or
// have stood empty for a minute, longer than a writer takes to lock the file it made). The pid in
// a name decides nothing: a writer in another pid namespace shares the folder.
void remove_stale_temporaries(int dir);

// Renames an entry within the open directory; fails with EEXIST rather than replace an entry
// under the new name.
using platform::rename_no_replace;

// Renames an entry within the open directory in one step, never replacing an entry under the new
// name (EEXIST), so that a process killed at any moment leaves the entry under one of the two
// names. A file system that cannot rename without replacing refuses (EINVAL) rather than go
// through a second step.
Result<void, std::error_code> rename_in_one_step(int dir, const std::string& from,
                                                 const std::string& to);

// Renames an entry within the open directory with a plain rename, which replaces what the new
// name holds: only for two names of one file (a directory that ignores letter case), which a
// rename that refuses to replace would refuse.
Result<void, std::error_code> rename_same_file(int dir, const std::string& from,
                                               const std::string& to);

// Whether both names of the open directory are the same file (same device and inode; symbolic
// links are not followed).
bool same_file(int dir, const std::string& a, const std::string& b);

}  // namespace tarvic::fs::file_io

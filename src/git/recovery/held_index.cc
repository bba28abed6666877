// The index written beside itself while its lock is held: the file as it stands copied, brought
// to what is held in memory entry by entry, written by libgit2 and renamed over the index.
#include "git/recovery/held_index.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/index.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "git/handles.h"
#include "git/recovery/lock_files.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git::held_index {
namespace {

namespace stdfs = std::filesystem;

// The file the copy writes; libgit2 makes "{it}.lock" beside it as it writes.
stdfs::path copy_file(const stdfs::path& index_file) {
    return index_file.parent_path() / ("tarvic-" + index_file.filename().string());
}

stdfs::path lock_file(const stdfs::path& index_file) {
    return index_file.parent_path() / (index_file.filename().string() + ".lock");
}

int os_failure(std::string_view what, const stdfs::path& path, const std::error_code& error) {
    const std::string text = std::string(what) + " '" + path.string() + "': " + error.message();
    git_error_set_str(GIT_ERROR_OS, text.c_str());
    return GIT_ERROR;
}

// Removes what a copy's write cut off left: only the holder of the index's lock writes it.
int remove_left(const stdfs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    return os_failure("failed to remove", path, platform::last_error());
}

// What the copy keeps of the index file it was made from: its modification time, and its
// permission bits (none where there was no index yet).
struct Original {
    timespec modified{};
    std::optional<mode_t> mode;
};

// Copies the index file's bytes to `copy`, with the trees git cached for its folders; nothing
// where there is no index yet. `original` gets what the copy keeps of the file.
int copy_from_disk(const stdfs::path& index_file, const stdfs::path& copy, Original& original) {
    original = {};
    struct stat info {};
    if (::stat(index_file.c_str(), &info) != 0) {
        return errno == ENOENT ? 0
                               : os_failure("failed to stat", index_file, platform::last_error());
    }
    original.modified = info.st_mtim;
    original.mode = info.st_mode & 07777;
    auto bytes = platform::read_file(index_file);
    if (!bytes.ok()) return os_failure("failed to read", index_file, bytes.error());
    auto fd = platform::open_fd(copy, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (!fd.ok()) return os_failure("failed to create", copy, fd.error());
    auto written = platform::write_all(fd->get(), *bytes);
    // With the index file's time, the copy read as an index takes the same entries for ones the
    // file may have changed under since they were looked at.
    const timespec times[2] = {{0, UTIME_OMIT}, original.modified};
    if (written.ok() && ::futimens(fd->get(), times) != 0) {
        written = Result<void, std::error_code>(err(platform::last_error()));
    }
    if (written.ok()) written = fd->close();
    if (!written.ok()) return os_failure("failed to write", copy, written.error());
    return 0;
}

// Whether the entry's stat data was taken no earlier than the index it came from was written: the
// file may have changed since within the same tick of the clock, as libgit2 and git judge it. Such
// an entry goes in a later index with a size of 0 so that readers look at the file again; one the
// checkout just wrote is known to hold its blob.
bool racy(const git_index_entry& entry, const timespec& index_modified) {
    if (index_modified.tv_sec == 0 || (entry.flags_extended & GIT_INDEX_ENTRY_UPTODATE) != 0) {
        return false;
    }
    const auto seconds = static_cast<std::int32_t>(index_modified.tv_sec);
    if (seconds != entry.mtime.seconds) return seconds < entry.mtime.seconds;
    return static_cast<std::uint32_t>(index_modified.tv_nsec) <= entry.mtime.nanoseconds;
}

// Whether the two entries are written alike.
bool same(const git_index_entry& a, const git_index_entry& b) {
    constexpr std::uint16_t FLAGS = GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK;
    constexpr std::uint16_t EXTENDED = GIT_INDEX_ENTRY_EXTENDED_FLAGS;
    return a.ctime.seconds == b.ctime.seconds && a.ctime.nanoseconds == b.ctime.nanoseconds &&
           a.mtime.seconds == b.mtime.seconds && a.mtime.nanoseconds == b.mtime.nanoseconds &&
           a.dev == b.dev && a.ino == b.ino && a.mode == b.mode && a.uid == b.uid &&
           a.gid == b.gid && a.file_size == b.file_size && git_oid_equal(&a.id, &b.id) &&
           (a.flags & FLAGS) == (b.flags & FLAGS) &&
           (a.flags_extended & EXTENDED) == (b.flags_extended & EXTENDED);
}

// Brings the copy's entries to those of `from`: each that differs is put in, each `from` lacks
// taken out. Adding an entry forgets the cached trees of the folders above it only, so those of
// the folders where nothing changed stay.
int sync_entries(git_index* from, git_index* to, const timespec& index_modified) {
    for (std::size_t i = 0; i < git_index_entrycount(from); ++i) {
        git_index_entry wanted = *git_index_get_byindex(from, i);
        if (racy(wanted, index_modified)) wanted.file_size = 0;
        const git_index_entry* found =
            git_index_get_bypath(to, wanted.path, git_index_entry_stage(&wanted));
        if (found != nullptr && same(*found, wanted)) continue;
        if (const int code = git_index_add(to, &wanted); code < 0) return code;
    }
    std::vector<std::pair<std::string, int>> gone;
    for (std::size_t i = 0; i < git_index_entrycount(to); ++i) {
        const git_index_entry* entry = git_index_get_byindex(to, i);
        const int stage = git_index_entry_stage(entry);
        if (git_index_get_bypath(from, entry->path, stage) == nullptr) {
            gone.emplace_back(entry->path, stage);
        }
    }
    for (const auto& [path, stage] : gone) {
        if (const int code = git_index_remove(to, path.c_str(), stage); code < 0) return code;
    }
    return 0;
}

// The resolve-undo and rename-conflict entries of `from`, in place of the copy's.
int sync_extensions(git_index* from, git_index* to) {
    int code = git_index_reuc_clear(to);
    for (std::size_t i = 0; code == 0 && i < git_index_reuc_entrycount(from); ++i) {
        const git_index_reuc_entry* entry = git_index_reuc_get_byindex(from, i);
        code = git_index_reuc_add(to, entry->path, static_cast<int>(entry->mode[0]), &entry->oid[0],
                                  static_cast<int>(entry->mode[1]), &entry->oid[1],
                                  static_cast<int>(entry->mode[2]), &entry->oid[2]);
    }
    if (code == 0) code = git_index_name_clear(to);
    for (std::size_t i = 0; code == 0 && i < git_index_name_entrycount(from); ++i) {
        const git_index_name_entry* entry = git_index_name_get_byindex(from, i);
        code = git_index_name_add(to, entry->ancestor, entry->ours, entry->theirs);
    }
    return code;
}

// Removes the copy and its lock, as a write cut off may have left them.
int remove_copy(const stdfs::path& index_file) {
    const stdfs::path file = copy_file(index_file);
    for (const stdfs::path& left : {file, stdfs::path(file.string() + ".lock")}) {
        if (const int code = remove_left(left); code < 0) return code;
    }
    return 0;
}

// A fresh copy of the index file beside it, opened.
int copy_index(IndexPtr& copy, const stdfs::path& index_file, Original& original) {
    const stdfs::path file = copy_file(index_file);
    if (const int code = remove_copy(index_file); code < 0) return code;
    if (const int code = copy_from_disk(index_file, file, original); code < 0) return code;
    git_index* raw = nullptr;
    const int code = git_index_open(&raw, file.c_str());
    if (code < 0) return code;
    copy.reset(raw);
    return 0;
}

// Puts the copy, written, in place of the index file, with the index's permission bits where it
// had some (none: no index yet).
int place_copy(const stdfs::path& index_file, const std::optional<mode_t>& mode) {
    const stdfs::path file = copy_file(index_file);
    // libgit2 writes with the umask's bits; the index keeps its own, such as the group's write
    // that git gives it under core.sharedRepository.
    if (mode && ::chmod(file.c_str(), *mode) != 0) {
        return os_failure("failed to change the mode of", file, platform::last_error());
    }
    if (::rename(file.c_str(), index_file.c_str()) != 0) {
        return os_failure("failed to rename", file, platform::last_error());
    }
    return 0;
}

// The copy of the index file beside it, opened and brought to `index`.
int open_copy(IndexPtr& copy, git_index* index, const stdfs::path& index_file, Original& original) {
    int code = copy_index(copy, index_file, original);
    if (code < 0) return code;
    code = git_index_set_caps(copy.get(), git_index_caps(index));
    if (code == 0) code = git_index_set_version(copy.get(), git_index_version(index));
    if (code == 0) code = sync_entries(index, copy.get(), original.modified);
    if (code == 0) code = sync_extensions(index, copy.get());
    return code;
}

}  // namespace

int take(const stdfs::path& index_file) {
    platform::Fd fd;
    return lock_files::make(lock_file(index_file), fd);
}

int write(git_index* index, const stdfs::path& index_file,
          const std::function<int(git_index*)>& adjust) {
    IndexPtr copy;
    Original original;
    int code = open_copy(copy, index, index_file, original);
    if (code == 0 && adjust) code = adjust(copy.get());
    if (code == 0) code = git_index_write(copy.get());
    if (code < 0) return code;
    return place_copy(index_file, original.mode);
}

int stand_in(IndexPtr& index, const stdfs::path& index_file) {
    Original original;
    return copy_index(index, index_file, original);
}

int put_in_place(git_index* stand_in, const stdfs::path& index_file) {
    struct stat info {};
    if (::stat(index_file.c_str(), &info) != 0 && errno != ENOENT) {
        return os_failure("failed to stat", index_file, platform::last_error());
    }
    const std::optional<mode_t> mode =
        info.st_nlink != 0 ? std::optional<mode_t>(info.st_mode & 07777) : std::nullopt;
    if (const int code = git_index_write(stand_in); code < 0) return code;
    return place_copy(index_file, mode);
}

int let_go(const stdfs::path& index_file) {
    if (const int code = remove_copy(index_file); code < 0) return code;
    return remove_left(lock_file(index_file));
}

}  // namespace tarvic::git::held_index

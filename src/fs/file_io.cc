// File-system primitives of the project store, on POSIX calls relative to directory descriptors.
#include "fs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/random.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::fs::file_io {
namespace {

using platform::last_error;
constexpr auto error_of = platform::errno_code;

// A fresh file beside `target`, named after it so that a stray one is recognisable, opened for
// writing with mode 0666 before the process mask; removed again unless it is renamed into place.
Result<platform::NewFile, std::error_code> open_temporary(int dir, const std::string& target) {
    constexpr std::string_view ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + target + ".tmp-" + random_string(system_random(), ALPHABET, 8);
        auto file = platform::NewFile::create(dir, std::move(name));
        if (file.ok() || file.error() != std::errc::file_exists) return file;
    }
    return err(error_of(EEXIST));
}

EntryType type_of_dirent(unsigned char type) {
    switch (type) {
        case DT_REG:
            return EntryType::File;
        case DT_DIR:
            return EntryType::Directory;
        case DT_LNK:
            return EntryType::Link;
        case DT_UNKNOWN:
            return EntryType::Unknown;
        default:
            return EntryType::Other;
    }
}

EntryType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Directory;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

}  // namespace

Result<std::vector<DirEntry>, std::error_code> read_directory(int dir) {
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // The directory stream takes a descriptor of its own, so that the caller's stays open.
    platform::Fd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return err(last_error());
    std::unique_ptr<DIR, Closer> handle(::fdopendir(copy.get()));
    if (!handle) return err(last_error());
    (void)copy.release();
    // A copy shares the position of the descriptor it was made from, which an earlier read moved.
    ::rewinddir(handle.get());
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0) return err(last_error());
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({std::string(name), type_of_dirent(entry->d_type)});
    }
    // std::string compares its characters as unsigned bytes.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

Result<EntryType, std::error_code> entry_type(int dir, const std::string& name) {
    struct stat info;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return err(last_error());
    return type_of_mode(info.st_mode);
}

Result<void, std::error_code> write_file(int dir, const std::string& name, std::string_view text) {
    std::optional<mode_t> mode;
    struct stat info;
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) return err(error_of(ELOOP));
        if (S_ISDIR(info.st_mode)) return err(error_of(EISDIR));
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return err(last_error());
    }
    TRY(platform::replace_file(TRY(open_temporary(dir, name)), name, text, mode));
    // Makes the rename durable; a failure here leaves the new text in place, so it is ignored.
    ::fsync(dir);
    return Ok{};
}

Result<void, std::error_code> create_file_exclusive(int dir, const std::string& name,
                                                    std::string_view text) {
    platform::NewFile temp = TRY(open_temporary(dir, name));
    TRY(temp.write(text, std::nullopt));
    TRY(rename_no_replace(dir, temp.name(), name));
    temp.keep();
    ::fsync(dir);
    return Ok{};
}

Result<void, std::error_code> rename_no_replace(int dir, const std::string& from,
                                                const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
    if (errno != EINVAL && errno != ENOSYS) return err(last_error());
    // A file system without the flag: a hard link is refused when the name exists.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return err(last_error());
    if (::unlinkat(dir, from.c_str(), 0) != 0) {
        std::error_code error = last_error();
        ::unlinkat(dir, to.c_str(), 0);
        return err(error);
    }
    return Ok{};
}

bool same_file(int dir, const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::fstatat(dir, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dir, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace tarvic::fs::file_io

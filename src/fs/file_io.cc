// File-system primitives of the project store, on POSIX calls relative to directory descriptors.
#include "fs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/random.h"
#include "platform/error.h"
#include "platform/fd.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::fs::file_io {
namespace {

using platform::last_error;
constexpr auto error_of = platform::errno_code;

constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr std::string_view TEMPORARY_ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t TEMPORARY_RANDOM_LENGTH = 8;

// ".{target}.tmp-{pid}-{random}": the name tells a temporary from a record, and whose it was to
// a person who finds one. The target's name is cut where the whole would be too long for a file
// name, so that a record of any name can be written.
std::string temporary_name(const std::string& target) {
    const std::string tail =
        std::string(TEMPORARY_MARK) + std::to_string(::getpid()) + "-" +
        random_string(system_random(), TEMPORARY_ALPHABET, TEMPORARY_RANDOM_LENGTH);
    std::string name = ".";
    name.append(target, 0, NAME_MAX - 1 - tail.size());
    name += tail;
    return name;
}

// Whether the name is one that temporary_name makes.
bool is_temporary_name(std::string_view name) {
    const std::size_t mark = name.rfind(TEMPORARY_MARK);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) {
        return false;
    }
    std::string_view rest = name.substr(mark + TEMPORARY_MARK.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || pid <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (rest.size() != TEMPORARY_RANDOM_LENGTH + 1 || rest[0] != '-') return false;
    return std::all_of(rest.begin() + 1, rest.end(),
                       [](char c) { return TEMPORARY_ALPHABET.find(c) != std::string_view::npos; });
}

// A fresh file beside `target`, named after it and its writer so that a stray one is recognisable,
// opened for writing with mode 0666 before the process mask; removed again unless it is renamed
// into place.
Result<platform::NewFile, std::error_code> open_temporary(int dir, const std::string& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto file = platform::NewFile::create(dir, temporary_name(target));
        if (file.ok() || file.error() != std::errc::file_exists) return file;
    }
    return err(error_of(EEXIST));
}

// Calls `visit` with the name and dirent type of each entry of the open directory, from the
// first, "." and ".." included. The entries are read straight from the descriptor (moved back to
// the start first) into a buffer on the stack: a directory stream would take a descriptor of its
// own and allocate a buffer of its own for every directory read.
template <typename Visit>
Result<void, std::error_code> for_each_entry(int dir, Visit&& visit) {
    if (::lseek(dir, 0, SEEK_SET) != 0) return err(last_error());
    alignas(struct dirent64) char buffer[32 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return err(last_error());
        if (got == 0) return Ok{};
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            visit(std::string_view(entry->d_name), entry->d_type);
            at += entry->d_reclen;
        }
    }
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

// Takes the exclusive lock of the open file, trying until the deadline. Writers hold it for the
// few milliseconds of a read and a write, so a short pause between tries costs little, and
// unlike a blocking flock the wait has an end.
Result<void, std::error_code> wait_for_lock(int fd,
                                            std::chrono::steady_clock::time_point deadline) {
    auto pause = std::chrono::microseconds(500);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Ok{};
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return err(last_error());
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return err(error_of(ETIMEDOUT));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(4000));
    }
}

}  // namespace

Result<std::vector<DirEntry>, std::error_code> read_directory(int dir) {
    // The names are gathered in one text and sorted as places in it, which moves far less than
    // sorting the entries themselves; each entry is then made once, in order.
    struct Found {
        std::size_t at;
        std::size_t size;
        unsigned char type;
    };
    std::string names;
    std::vector<Found> found;
    TRY(for_each_entry(dir, [&](std::string_view name, unsigned char type) {
        if (name == "." || name == "..") return;
        found.push_back({names.size(), name.size(), type});
        names += name;
    }));
    const auto name_of = [&names](const Found& entry) {
        return std::string_view(names).substr(entry.at, entry.size);
    };
    // Compared as unsigned bytes, as std::string compares.
    std::sort(found.begin(), found.end(),
              [&](const Found& a, const Found& b) { return name_of(a) < name_of(b); });
    std::vector<DirEntry> entries;
    entries.reserve(found.size());
    for (const Found& entry : found) {
        entries.push_back({std::string(name_of(entry)), type_of_dirent(entry.type)});
    }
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
        // Its owner made it read-only: the rename would replace it all the same (and root may
        // write anything), so the owner's write bit decides.
        if ((info.st_mode & S_IWUSR) == 0) return err(error_of(EACCES));
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return err(last_error());
    }
    remove_stale_temporaries(dir);
    TRY(platform::replace_file(TRY(open_temporary(dir, name)), name, text, mode));
    // Makes the rename durable; a failure here leaves the new text in place, so it is ignored.
    ::fsync(dir);
    return Ok{};
}

Result<void, std::error_code> create_file_exclusive(int dir, const std::string& name,
                                                    std::string_view text) {
    remove_stale_temporaries(dir);
    platform::NewFile temp = TRY(open_temporary(dir, name));
    TRY(temp.write(text, std::nullopt));
    TRY(rename_no_replace(dir, temp.name(), name));
    temp.keep();
    ::fsync(dir);
    return Ok{};
}

Result<platform::Fd, std::error_code> lock_file(int dir, const std::string& name) {
    return lock_file(dir, name, LOCK_WAIT);
}

std::string lock_busy_message(std::string_view path) {
    return "Another tarvic command is writing " + std::string(path) + "; try again.";
}

Result<platform::Fd, std::error_code> lock_file(int dir, const std::string& name,
                                                std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Never waits on a FIFO put under the name.
        platform::Fd fd(
            ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) return err(last_error());
        struct stat held;
        if (::fstat(fd.get(), &held) != 0) return err(last_error());
        if (!S_ISREG(held.st_mode)) return err(error_of(EINVAL));
        TRY(wait_for_lock(fd.get(), deadline));
        // The writer before us may have renamed a new file over the name: its lock is the one to
        // hold, else two writers would each hold the lock of a different file.
        struct stat current;
        if (::fstatat(dir, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
            return err(last_error());
        }
        if (current.st_dev == held.st_dev && current.st_ino == held.st_ino) return fd;
    }
}

void remove_stale_temporaries(int dir) {
    std::vector<std::string> temporaries;
    const auto listed = for_each_entry(dir, [&temporaries](std::string_view name, unsigned char) {
        if (is_temporary_name(name)) temporaries.emplace_back(name);
    });
    if (!listed.ok()) return;
    for (const std::string& name : temporaries) {
        const platform::Fd held = platform::abandoned_new_file(dir, name);
        if (held) ::unlinkat(dir, name.c_str(), 0);
    }
}

Result<void, std::error_code> rename_in_one_step(int dir, const std::string& from,
                                                 const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
    return err(last_error());
}

Result<void, std::error_code> rename_same_file(int dir, const std::string& from,
                                               const std::string& to) {
    if (::renameat(dir, from.c_str(), dir, to.c_str()) == 0) return Ok{};
    return err(last_error());
}

bool same_file(int dir, const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::fstatat(dir, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(dir, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace tarvic::fs::file_io

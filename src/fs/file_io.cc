// File-system primitives of the project store, on POSIX calls.
#include "fs/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "base/random.h"

namespace tarvic::fs::file_io {
namespace {

namespace stdfs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so that a failing close (a delayed write error) is seen.
    int close() {
        int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

  private:
    int m_fd;
};

Result<void, std::error_code> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(last_error());
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

// A fresh file beside `target`, named after it so that a stray one is recognisable, opened for
// writing with mode 0666 before the process mask.
Result<stdfs::path, std::error_code> open_temporary(const stdfs::path& target, int& fd_out) {
    constexpr std::string_view ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".";
        name += target.filename().native();
        name += ".tmp-";
        name += random_string(system_random(), ALPHABET, 8);
        stdfs::path temp = target;
        temp.replace_filename(name);
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            fd_out = fd;
            return temp;
        }
        if (errno != EEXIST) return err(last_error());
    }
    return err(std::error_code(EEXIST, std::generic_category()));
}

// Writes the text into a new temporary file beside `target`, syncs it and gives its path; the
// file is removed again on failure.
Result<stdfs::path, std::error_code> write_temporary(const stdfs::path& target,
                                                     std::string_view text,
                                                     std::optional<mode_t> mode) {
    int raw_fd = -1;
    stdfs::path temp = TRY(open_temporary(target, raw_fd));
    Fd fd(raw_fd);
    auto fail = [&](std::error_code error) -> Result<stdfs::path, std::error_code> {
        ::unlink(temp.c_str());
        return err(error);
    };
    if (auto written = write_all(fd.get(), text); !written.ok()) return fail(written.error());
    if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(last_error());
    if (::fsync(fd.get()) != 0) return fail(last_error());
    if (fd.close() != 0) return fail(last_error());
    return temp;
}

// Makes a finished rename durable; a failure here leaves the new name in place, so it is ignored.
void sync_directory_of(const stdfs::path& path) {
    stdfs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The file a write should replace: the target of a symbolic link when it resolves.
stdfs::path write_target(const stdfs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    struct Free {
        void operator()(char* p) const { ::free(p); }
    };
    std::unique_ptr<char, Free> resolved(::realpath(path.c_str(), nullptr));
    return resolved ? stdfs::path(resolved.get()) : path;
}

DirEntry::Type entry_type(unsigned char type) {
    switch (type) {
        case DT_REG:
            return DirEntry::Type::File;
        case DT_DIR:
            return DirEntry::Type::Directory;
        case DT_LNK:
        case DT_UNKNOWN:
            return DirEntry::Type::Unknown;
        default:
            return DirEntry::Type::Other;
    }
}

bool stat_follow(const stdfs::path& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string system_message(int error) {
    return std::error_code(error, std::generic_category()).message();
}

Result<std::vector<DirEntry>, std::error_code> read_directory(const stdfs::path& dir) {
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> handle(::opendir(dir.c_str()));
    if (!handle) return err(last_error());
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
        entries.push_back({std::string(name), entry_type(entry->d_type), entry->d_ino});
    }
    // std::string compares its characters as unsigned bytes.
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

bool path_exists(const stdfs::path& path) {
    struct stat info;
    return stat_follow(path, info);
}

bool path_is_directory(const stdfs::path& path) {
    struct stat info;
    return stat_follow(path, info) && S_ISDIR(info.st_mode);
}

bool path_is_regular_file(const stdfs::path& path) {
    struct stat info;
    return stat_follow(path, info) && S_ISREG(info.st_mode);
}

Result<std::vector<stdfs::path>, std::error_code> make_directories(const stdfs::path& dir) {
    std::vector<stdfs::path> missing;
    struct stat info;
    for (stdfs::path path = dir; !path.empty() && ::lstat(path.c_str(), &info) != 0;
         path = path.parent_path()) {
        if (errno != ENOENT) return err(last_error());
        missing.push_back(path);
        if (path == path.parent_path()) break;
    }
    std::vector<stdfs::path> created;
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (::mkdir(path->c_str(), 0777) == 0) {
            created.push_back(*path);
        } else if (errno != EEXIST || !path_is_directory(*path)) {
            std::error_code error = last_error();
            remove_made_directories(created);
            return err(error);
        }
    }
    return created;
}

void remove_made_directories(const std::vector<stdfs::path>& created) {
    for (auto path = created.rbegin(); path != created.rend(); ++path) ::rmdir(path->c_str());
}

Result<void, std::error_code> write_file(const stdfs::path& path, std::string_view text) {
    stdfs::path target = write_target(path);
    std::optional<mode_t> mode;
    struct stat info;
    if (stat_follow(target, info)) {
        if (S_ISDIR(info.st_mode)) return err(std::error_code(EISDIR, std::generic_category()));
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return err(last_error());
    }
    stdfs::path temp = TRY(write_temporary(target, text, mode));
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::error_code error = last_error();
        ::unlink(temp.c_str());
        return err(error);
    }
    sync_directory_of(target);
    return Ok{};
}

Result<void, std::error_code> create_file_exclusive(const stdfs::path& path,
                                                    std::string_view text) {
    stdfs::path temp = TRY(write_temporary(path, text, std::nullopt));
    if (auto renamed = rename_no_replace(temp, path); !renamed.ok()) {
        ::unlink(temp.c_str());
        return renamed;
    }
    sync_directory_of(path);
    return Ok{};
}

Result<void, std::error_code> rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Ok{};
    }
    if (errno != EINVAL && errno != ENOSYS) return err(last_error());
    // A file system without the flag: a hard link is refused when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) return err(last_error());
    if (::unlink(from.c_str()) != 0) {
        std::error_code error = last_error();
        ::unlink(to.c_str());
        return err(error);
    }
    return Ok{};
}

bool same_file(const stdfs::path& a, const stdfs::path& b) {
    struct stat first, second;
    return stat_follow(a, first) && stat_follow(b, second) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace tarvic::fs::file_io

// New files written in full and renamed into place.
#include "platform/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::platform {

NewFile::NewFile(int dir, std::string name, Fd fd)
    : m_dir(dir), m_name(std::move(name)), m_fd(std::move(fd)) {}

NewFile::NewFile(NewFile&& other) noexcept
    : m_dir(other.m_dir),
      m_name(std::move(other.m_name)),
      m_fd(std::move(other.m_fd)),
      m_kept(std::exchange(other.m_kept, true)) {}

// The name goes before the descriptor, which holds the lock: no clean-up ever finds the file
// unlocked while it has this name.
NewFile::~NewFile() {
    if (!m_kept) ::unlinkat(m_dir, m_name.c_str(), 0);
}

Result<NewFile, std::error_code> NewFile::create(int dir, std::string name) {
    Fd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd) return err(last_error());
    NewFile file(dir, std::move(name), std::move(fd));
    // Waits only while a clean-up that found the new, empty file looks at it (and leaves it).
    while (::flock(file.m_fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return err(last_error());
    }
    return file;
}

Result<void, std::error_code> NewFile::write(std::string_view text, std::optional<mode_t> mode) {
    TRY(write_all(m_fd.get(), text));
    if (mode && ::fchmod(m_fd.get(), *mode) != 0) return err(last_error());
    if (::fsync(m_fd.get()) != 0) return err(last_error());
    return Ok{};
}

Result<void, std::error_code> NewFile::rename_over(const std::string& target) {
    // A link put under the target's name is replaced, never followed.
    if (::renameat(m_dir, m_name.c_str(), m_dir, target.c_str()) != 0) return err(last_error());
    keep();
    return Ok{};
}

Result<void, std::error_code> NewFile::place(const std::string& target) {
    TRY(rename_no_replace(m_dir, m_name, target));
    keep();
    return Ok{};
}

Result<void, std::error_code> NewFile::place_durably(const std::string& target) {
    TRY(place(target));
    if (auto synced = sync_folder_of(m_dir, target); !synced.ok()) {
        ::unlinkat(m_dir, target.c_str(), 0);
        return synced;
    }
    return Ok{};
}

namespace {

// How long an empty file nobody holds is left alone: its writer locks it right after making it,
// and until then it is empty.
constexpr std::chrono::seconds EMPTY_FILE_GRACE{60};

}  // namespace

Fd abandoned_new_file(int dir, const std::string& name) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return {};
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return {};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
    if (::fstat(fd.get(), &held) != 0) return {};
    const auto modified = std::chrono::system_clock::from_time_t(held.st_mtim.tv_sec);
    if (held.st_size == 0 && std::chrono::system_clock::now() - modified < EMPTY_FILE_GRACE) {
        return {};
    }
    // Another clean-up may have removed it meanwhile, and a writer made a file of that name.
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        return {};
    }
    return fd;
}

Result<void, std::error_code> sync_folder_of(int dir, const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : name.substr(0, slash);
    const Fd fd(::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return err(last_error());
    if (::fsync(fd.get()) != 0) return err(last_error());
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

Result<void, std::error_code> replace_file(NewFile file, const std::string& target,
                                           std::string_view text, std::optional<mode_t> mode) {
    TRY(file.write(text, mode));
    return file.rename_over(target);
}

}  // namespace tarvic::platform

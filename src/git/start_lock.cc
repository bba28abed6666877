// The start lock: a file locked with flock, taken again when its holder removed it between our
// open and our lock (a lock on a file no longer at the path guards nothing).
#include "git/start_lock.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "git/checkout_mark.h"
#include "git/repo.h"
#include "platform/error.h"

namespace tarvic::git::worktree {
namespace {

namespace stdfs = std::filesystem;

GitRemoteError lock_failed(const stdfs::path& path, const std::error_code& error) {
    return GitRemoteError::unknown("Failed to lock '" + path.string() + "': " + error.message());
}

// Whether the path names the file open at `fd`.
bool still_named(int fd, const stdfs::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The command the holder of the lock open at `fd` wrote into it; a holder that has written none
// yet (it writes right after it took the lock) is taken for a start, the lock's first use.
std::string_view holder_command(int fd) {
    char text[32] = {};
    const ssize_t read = ::pread(fd, text, sizeof text, 0);
    const std::string_view written(text, read > 0 ? static_cast<std::size_t>(read) : 0);
    return written == STOP_WORKING ? STOP_WORKING : START_WORKING;
}

// Writes the holder's command over whatever an earlier holder, cut off, left in the file.
Result<void, std::error_code> write_command(int fd, std::string_view command) {
    if (::ftruncate(fd, 0) != 0) return err(platform::last_error());
    const ssize_t written = ::pwrite(fd, command.data(), command.size(), 0);
    if (written < 0) return err(platform::last_error());
    if (static_cast<std::size_t>(written) != command.size()) {
        return err(std::make_error_code(std::errc::io_error));
    }
    return Ok{};
}

}  // namespace

Result<StartLock, GitRemoteError> StartLock::take(const Repository& repository,
                                                  std::string_view artifact_id,
                                                  std::string_view command) {
    const stdfs::path folder =
        stdfs::path(git_repository_commondir(repository.get())) / "tarvic-starting";
    const stdfs::path path = folder / std::string(artifact_id);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        return err(lock_failed(folder, platform::last_error()));
    }
    for (;;) {
        auto fd = platform::open_fd(path, O_RDWR | O_CREAT, 0666);
        if (!fd.ok()) return err(lock_failed(path, fd.error()));
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return err(lock_failed(path, platform::last_error()));
            const checkout_mark::Owner holder{std::string(holder_command(fd->get())),
                                              std::string(artifact_id)};
            return err(GitRemoteError::unknown(checkout_mark::under_way_text(holder)));
        }
        if (!still_named(fd->get(), path)) continue;
        StartLock held(path, std::move(fd).value());
        auto written = write_command(held.m_fd.get(), command);
        if (!written.ok()) return err(lock_failed(path, written.error()));
        return held;
    }
}

StartLock::~StartLock() {
    // Removed while still held: whoever opens the path from now on makes a new file.
    if (m_fd.valid()) (void)::unlink(m_path.c_str());
}

}  // namespace tarvic::git::worktree

// The start lock: a file locked with flock, taken again when its holder removed it between our
// open and our lock (a lock on a file no longer at the path guards nothing).
#include "git/start_lock.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "git/repo.h"
#include "git/worktree_add.h"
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

}  // namespace

Result<StartLock, GitRemoteError> StartLock::take(const Repository& repository,
                                                  std::string_view artifact_id) {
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
            if (errno == EWOULDBLOCK)
                return err(GitRemoteError::unknown(under_way_text(artifact_id)));
            return err(lock_failed(path, platform::last_error()));
        }
        if (still_named(fd->get(), path)) return StartLock(path, std::move(fd).value());
    }
}

StartLock::~StartLock() {
    // Removed while still held: whoever opens the path from now on makes a new file.
    if (m_fd.valid()) (void)::unlink(m_path.c_str());
}

}  // namespace tarvic::git::worktree

// The artifact's lock: a file born locked (written and flocked under a name of its own, then
// linked into place, never over another), so that no reader ever finds it held and empty.
#include "git/recovery/artifact_lock.h"

#include <fcntl.h>
#include <git2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "git/artifact_id.h"
#include "git/recovery/checkout_mark.h"
#include "git/repo.h"
#include "git/temporary_name.h"
#include "platform/error.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

// Each try either takes the lock, finds it held, or removes a file a holder cut off left (or sees
// one let go meanwhile): only a crowd of commands of one artifact taking and letting go of it
// faster than a try runs needs more.
constexpr int TRIES = 16;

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

// The command the holder of the lock open at `fd` wrote into it before it put it in place; a file
// put there by other means names none.
std::string holder_command(int fd) {
    char text[64] = {};
    const ssize_t read = ::pread(fd, text, sizeof text, 0);
    if (read <= 0) return "another command";
    return std::string(text, static_cast<std::size_t>(read));
}

// What a new lock file's name puts after the artifact's id.
constexpr std::string_view NEW_INFIX = ".new-";

// A file of the lock's folder, made and locked, holding `command`.
Result<platform::NewFile, std::error_code> new_lock_file(const stdfs::path& path,
                                                         std::string_view command) {
    auto file = TRY(platform::NewFile::create(AT_FDCWD, temporary_name(path, NEW_INFIX)));
    TRY(platform::write_all(file.fd(), command));
    return file;
}

enum class Found { Held, Gone };

// Looks at the file at the path that kept the new one out: held, its holder's command in
// `holder`; or gone (let go meanwhile, or left by a holder cut off and removed here).
Result<Found, std::error_code> look_at_holder(const stdfs::path& path, std::string& holder) {
    auto fd = platform::open_fd(path, O_RDONLY);
    if (!fd.ok()) {
        if (fd.error() == std::errc::no_such_file_or_directory) return Found::Gone;
        return err(fd.error());
    }
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return err(platform::last_error());
        holder = holder_command(fd->get());
        return still_named(fd->get(), path) ? Found::Held : Found::Gone;
    }
    // Free: its holder was cut off, as one removes it before letting go. Held here, nobody else
    // removes or replaces it meanwhile.
    if (still_named(fd->get(), path) && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return err(platform::last_error());
    }
    return Found::Gone;
}

// Removes the new files of the artifact's lock that takes cut off between making and placing one
// left, whose makers are gone beyond doubt: a take making one holds it (the holder of the lock
// itself may meet another take of the artifact making one, about to be refused).
void remove_left_new_files(const stdfs::path& folder, std::string_view artifact_id) {
    std::error_code error;
    for (stdfs::directory_iterator file(folder, error), end; !error && file != end;
         file.increment(error)) {
        if (!is_temporary_name(file->path().filename().native(), artifact_id, NEW_INFIX)) continue;
        const platform::Fd held = platform::abandoned_new_file(AT_FDCWD, file->path());
        if (held) ::unlink(file->path().c_str());
    }
}

}  // namespace

Result<ArtifactLock, GitRemoteError> ArtifactLock::take(const Repository& repository,
                                                        std::string_view artifact_id,
                                                        std::string_view command) {
    if (auto refusal = artifact_id_refusal(artifact_id)) {
        return err(GitRemoteError::unknown(std::move(*refusal)));
    }
    const stdfs::path folder =
        stdfs::path(git_repository_commondir(repository.get())) / "tarvic-locks";
    const stdfs::path path = folder / std::string(artifact_id);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        return err(lock_failed(folder, platform::last_error()));
    }
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        auto file = new_lock_file(path, command);
        if (!file.ok()) return err(lock_failed(path, file.error()));
        auto placed = file->place(path.string());
        if (placed.ok()) {
            remove_left_new_files(folder, artifact_id);
            return ArtifactLock(path, std::move(file).value());
        }
        if (placed.error() != std::errc::file_exists) return err(lock_failed(path, placed.error()));
        std::string holder;
        auto found = look_at_holder(path, holder);
        if (!found.ok()) return err(lock_failed(path, found.error()));
        if (*found == Found::Held) {
            return err(GitRemoteError::unknown(
                checkout_mark::under_way_text({std::move(holder), std::string(artifact_id)})));
        }
    }
    return err(lock_failed(path, std::make_error_code(std::errc::resource_unavailable_try_again)));
}

ArtifactLock::ArtifactLock(ArtifactLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_file(std::move(other.m_file)) {
    other.m_file.reset();
}

ArtifactLock::~ArtifactLock() {
    // Removed while still held: whoever comes next makes a new file.
    if (m_file) (void)::unlink(m_path.c_str());
}

bool is_under_way_text(std::string_view text, std::string_view artifact_id) {
    const std::string tail = checkout_mark::under_way_text({"", std::string(artifact_id)});
    return text.size() > tail.size() && text.ends_with(tail);
}

}  // namespace tarvic::git

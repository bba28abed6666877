// Opening below the project directory without following symbolic links: openat2 where the kernel
// has it, else a walk of openat calls with O_NOFOLLOW.
#include "fs/project_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "base/utf8.h"
#include "fs/paths.h"
#include "platform/error.h"

namespace tarvic::fs {
namespace {

constexpr auto error_of = platform::errno_code;

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Whether every name of the relative path is neither empty nor "..".
bool well_formed(std::string_view relative) {
    for (;;) {
        const std::size_t slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (name.empty() || name == "..") return false;
        if (slash == std::string_view::npos) return true;
        relative.remove_prefix(slash + 1);
    }
}

// The names of a well-formed relative path.
std::vector<std::string> split(std::string_view relative) {
    std::vector<std::string> names;
    for (std::size_t slash; (slash = relative.find('/')) != std::string_view::npos;) {
        names.emplace_back(relative.substr(0, slash));
        relative.remove_prefix(slash + 1);
    }
    names.emplace_back(relative);
    return names;
}

// The error of a failed open that followed no link, told the same way whichever way it was
// resolved: a symbolic link under the (last) name is ELOOP, also where O_DIRECTORY made it ENOTDIR.
std::error_code open_failure(int dir, const std::string& name) {
    const int error = errno;
    struct stat info;
    if (error == ENOTDIR && ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
        return error_of(ELOOP);
    }
    return error_of(error);
}

// Set once openat2 turned out to be missing (an old kernel) or refused (a sandbox's filter).
std::atomic<bool> g_kernel_resolve_missing{false};

// openat2 relative to `dir`, refusing symbolic links and any way out of `dir`; none when the
// kernel cannot do it here.
std::optional<Result<platform::Fd, std::error_code>> open_by_kernel(int dir,
                                                                    const std::string& path,
                                                                    int flags) {
    if (g_kernel_resolve_missing.load(std::memory_order_relaxed)) return std::nullopt;
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return Result<platform::Fd, std::error_code>(platform::Fd(static_cast<int>(fd)));
        if (errno == EINTR) continue;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            g_kernel_resolve_missing.store(true, std::memory_order_relaxed);
            return std::nullopt;
        }
        return Result<platform::Fd, std::error_code>(err(open_failure(dir, path)));
    }
}

Result<platform::Fd, std::error_code> open_at(int dir, const std::string& name, int flags) {
    for (;;) {
        const int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW);
        if (fd >= 0) return platform::Fd(fd);
        if (errno != EINTR) return err(open_failure(dir, name));
    }
}

// One name at a time, each directory on the way opened without following a link.
Result<platform::Fd, std::error_code> open_by_walk(int root, const std::vector<std::string>& names,
                                                   int flags) {
    platform::Fd held;
    int dir = root;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        if (names[i] == ".") continue;
        held = TRY(open_at(dir, names[i], O_PATH | O_DIRECTORY | O_CLOEXEC));
        dir = held.get();
    }
    return open_at(dir, names.back(), flags);
}

}  // namespace

ProjectDir ProjectDir::open(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return ProjectDir(dir, platform::Fd(fd), fd < 0 ? errno : 0);
}

Result<platform::Fd, std::error_code> ProjectDir::open_directory(std::string_view relative,
                                                                 Resolve resolve) const {
    return open_below(relative, DIRECTORY_FLAGS, resolve);
}

Result<platform::Fd, std::error_code> ProjectDir::open_file(std::string_view relative,
                                                            Resolve resolve) const {
    return open_below(relative, FILE_FLAGS, resolve);
}

Result<platform::Fd, std::error_code> ProjectDir::open_below(std::string_view relative, int flags,
                                                             Resolve resolve) const {
    if (!m_fd.valid()) return err(error_of(m_error));
    if (!well_formed(relative)) return err(error_of(EINVAL));
    if (resolve == Resolve::Kernel) {
        if (auto opened = open_by_kernel(m_fd.get(), std::string(relative), flags)) {
            return std::move(*opened);
        }
    }
    return open_by_walk(m_fd.get(), split(relative), flags);
}

Result<MadeDirectory, std::error_code> ProjectDir::make_directories(
    std::string_view relative) const {
    if (!m_fd.valid()) return err(error_of(m_error));
    if (!well_formed(relative)) return err(error_of(EINVAL));
    std::vector<std::string> names = split(relative);
    MadeDirectory made(m_fd.get());
    made.m_first_made = names.size();
    for (std::string& name : names) {
        const int parent = made.m_levels.empty() ? m_fd.get() : made.m_levels.back().get();
        bool made_here = false;
        auto opened = open_at(parent, name, DIRECTORY_FLAGS);
        if (!opened.ok() && opened.error() == std::errc::no_such_file_or_directory) {
            if (::mkdirat(parent, name.c_str(), 0777) == 0) {
                made_here = true;
            } else if (errno != EEXIST) {
                const std::error_code error = error_of(errno);
                made.remove_made();
                return err(error);
            }
            opened = open_at(parent, name, DIRECTORY_FLAGS);
        }
        if (!opened.ok()) {
            if (made_here) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            made.remove_made();
            return err(opened.error());
        }
        if (made_here) made.m_first_made = std::min(made.m_first_made, made.m_levels.size());
        made.m_levels.push_back(std::move(opened).value());
        made.m_names.push_back(std::move(name));
    }
    return made;
}

std::string ProjectDir::failure_reason(std::string_view relative, std::error_code error) const {
    if (error != std::errc::too_many_symbolic_link_levels || !m_fd.valid() ||
        !well_formed(relative)) {
        return error.message();
    }
    // The first name on the way that is a link: the ones before it are folders, gone through.
    for (std::size_t end = 0; end != std::string_view::npos;) {
        end = relative.find('/', end + 1);
        const std::string prefix(relative.substr(0, end));
        struct stat info;
        if (::fstatat(m_fd.get(), prefix.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (!S_ISLNK(info.st_mode)) continue;
        if (end == std::string_view::npos) return std::string(platform::IS_A_SYMBOLIC_LINK);
        return utf8::lossy((m_path / prefix).native()) + " is a symbolic link";
    }
    return error.message();
}

std::string ProjectDir::write_failure(std::string_view relative, std::error_code error) const {
    return fs::write_failure(utf8::lossy((m_path / relative).native()),
                             failure_reason(relative, error));
}

void MadeDirectory::remove_made() const {
    for (std::size_t i = m_levels.size(); i-- > m_first_made;) {
        const int parent = i == 0 ? m_root : m_levels[i - 1].get();
        ::unlinkat(parent, m_names[i].c_str(), AT_REMOVEDIR);
    }
}

}  // namespace tarvic::fs

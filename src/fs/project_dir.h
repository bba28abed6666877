// The project directory, opened once, and the ways in below it that follow no symbolic link: every
// file and directory below it is reached through descriptors relative to it, so a link committed
// into a project (to a user's own files, or to a directory elsewhere) is never read, listed or
// written through.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "platform/fd.h"

namespace tarvic::fs {

// How a path below the project directory is resolved: by the kernel in one call where it offers
// that (openat2 with RESOLVE_NO_SYMLINKS), else one name at a time with O_NOFOLLOW. Both refuse a
// symbolic link anywhere on the path with ELOOP; tests use Walk to run the second.
enum class Resolve { Kernel, Walk };

class MadeDirectory;

class ProjectDir {
  public:
    // Opens the directory, following symbolic links on the way to it (this once: what it names
    // then stays the project directory). One that cannot be opened gives a ProjectDir on which
    // every open fails with the reason.
    static ProjectDir open(const std::filesystem::path& dir);

    // The path as given, for display.
    const std::filesystem::path& path() const { return m_path; }

    // Paths below the directory are relative: names joined by "/". An empty name and ".." are
    // refused (EINVAL); "." stands for the directory it is in.

    // A directory below, opened for reading its entries and as the base of further opens.
    Result<platform::Fd, std::error_code> open_directory(std::string_view relative,
                                                         Resolve resolve = Resolve::Kernel) const;
    // A file below, opened for reading, non-blocking, so that opening a FIFO or device never
    // waits (the document reader then refuses it), and never as a controlling terminal.
    Result<platform::Fd, std::error_code> open_file(std::string_view relative,
                                                    Resolve resolve = Resolve::Kernel) const;
    // The directory below, made with its missing ancestors (mode 0777 before the process mask)
    // where they are missing; a symbolic link on the way is never gone through (ELOOP).
    Result<MadeDirectory, std::error_code> make_directories(std::string_view relative) const;

    // Why `relative` could not be opened or made, for a message after its path: where a symbolic
    // link was met on the way (ELOOP), "it is a symbolic link" for `relative` itself, else
    // "{path of the link} is a symbolic link"; otherwise the error's own text.
    std::string failure_reason(std::string_view relative, std::error_code error) const;
    // "Cannot write {path}: {failure_reason}" for the file `relative`.
    std::string write_failure(std::string_view relative, std::error_code error) const;

  private:
    ProjectDir(std::filesystem::path path, platform::Fd fd, int error)
        : m_path(std::move(path)), m_fd(std::move(fd)), m_error(error) {}

    Result<platform::Fd, std::error_code> open_below(std::string_view relative, int flags,
                                                     Resolve resolve) const;

    std::filesystem::path m_path;
    platform::Fd m_fd;
    // Why the directory could not be opened, when it could not.
    int m_error = 0;
};

// A directory that make_directories opened, and the directories it made on the way, so that a
// write that then fails can remove them again.
class MadeDirectory {
  public:
    int fd() const { return m_levels.back().get(); }
    // Removes the directories that were made, innermost first, as long as they are empty.
    void remove_made() const;

  private:
    friend class ProjectDir;
    explicit MadeDirectory(int root) : m_root(root) {}

    int m_root;
    // The directories from the outermost below the project directory to the one asked for.
    std::vector<platform::Fd> m_levels;
    std::vector<std::string> m_names;
    // The index of the first level that was made; all below it were made too.
    std::size_t m_first_made = 0;
};

}  // namespace tarvic::fs

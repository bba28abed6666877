// Test support: a project directory of its own name inside a temporary directory that is removed
// afterwards, with helpers to write and read its files.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace tarvic::testing {

class TempProject {
  public:
    // `name` becomes the project directory's own name, so tests can choose awkward names.
    explicit TempProject(std::string_view name = "project");

    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path path(std::string_view relative) const { return m_dir / relative; }

    // Writes the file, creating its directories.
    void write(std::string_view relative, std::string_view text) const;
    // The file's bytes, or "<missing>".
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // Every entry below the project directory, relative, sorted, one a line; shows stray
    // temporary files.
    std::string tree() const;

  private:
    // The path below the temporary directory of a path below the project directory.
    std::string below(std::string_view relative) const;

    TempDir m_root{"fs"};
    std::filesystem::path m_name;
    std::filesystem::path m_dir;
};

// While it lives, writes that would make a file larger than `bytes` fail with EFBIG (SIGXFSZ is
// ignored). Unlike permission bits this holds for root too, so write failures can be provoked.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit m_saved {};
    sighandler_t m_saved_handler;
};

}  // namespace tarvic::testing

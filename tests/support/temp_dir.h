// Test support: a fresh temporary directory, removed with everything in it when dropped, with
// helpers to write and read the files below it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvic::testing {

class TempDir {
  public:
    // "tarvic-{label}-XXXXXX" below the system's temporary directory ($TMPDIR, else /tmp), as a
    // canonical path so that paths the code under test reports compare equal to it. A directory
    // that cannot be made fails the running test.
    explicit TempDir(std::string_view label = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view relative) const { return m_path / relative; }

    // Writes the file (bytes as given), creating its directories; returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view text) const;
    // The file's bytes, or "<missing>" when it cannot be read.
    std::string read(std::string_view relative) const;
    // Whether anything, a dangling link included, stands at the path.
    bool exists(std::string_view relative) const;

  private:
    std::filesystem::path m_path;
};

}  // namespace tarvic::testing

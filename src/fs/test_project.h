// Test support: a temporary project directory that is removed afterwards, with helpers to write
// and read its files.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace tarvic::fs::testing {

class TempProject {
  public:
    // A fresh directory below the system's temporary directory; `name` becomes the project
    // directory's own name inside it, so tests can choose awkward names.
    explicit TempProject(std::string_view name = "project") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvic-fs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_root = pattern;
        m_dir = m_root / std::string(name);
        std::filesystem::create_directories(m_dir);
    }
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;
    ~TempProject() {
        std::error_code ignored;
        std::filesystem::permissions(m_root, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path path(std::string_view relative) const { return m_dir / relative; }

    // Writes the file, creating its directories.
    void write(std::string_view relative, std::string_view text) const {
        std::filesystem::path file = path(relative);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // The file's bytes, or "<missing>".
    std::string read(std::string_view relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        if (!in) return "<missing>";
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool exists(std::string_view relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(path(relative)));
    }

    // Every entry below the project directory, relative, sorted; shows stray temporary files.
    std::string tree() const {
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir)) {
            entries.push_back(std::filesystem::relative(entry.path(), m_dir).string());
        }
        std::sort(entries.begin(), entries.end());
        std::string out;
        for (const std::string& entry : entries) out += entry + "\n";
        return out;
    }

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_dir;
};

// While it lives, writes that would make a file larger than `bytes` fail with EFBIG (SIGXFSZ is
// ignored). Unlike permission bits this holds for root too, so write failures can be provoked.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_saved_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_saved_handler);
    }

  private:
    struct rlimit m_saved {};
    sighandler_t m_saved_handler;
};

}  // namespace tarvic::fs::testing

// Temporary directories for tests.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace tarvic::testing {

namespace stdfs = std::filesystem;

TempDir::TempDir(std::string_view label) {
    std::string pattern =
        (stdfs::temp_directory_path() / ("tarvic-" + std::string(label) + "-XXXXXX")).string();
    // mkdtemp replaces the six X in place, so the pattern must be writable and holds the real path
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
        // m_path stays empty, which tells the destructor that there is nothing to remove.
        return;
    }
    m_path = stdfs::canonical(pattern);
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ignored;
    // A test may have taken its own permissions away to provoke a failure.
    stdfs::permissions(m_path, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    // The error_code overload reports a failed removal without throwing out of the destructor.
    stdfs::remove_all(m_path, ignored);
}

stdfs::path TempDir::write(std::string_view relative, std::string_view text) const {
    const stdfs::path file = m_path / relative;
    stdfs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, before the caller gets the path.
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

std::string TempDir::read(std::string_view relative) const {
    std::ifstream in(m_path / relative, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempDir::exists(std::string_view relative) const {
    // symlink_status looks at the link itself, where following it would make a dangling link seem
    // absent.
    return stdfs::exists(stdfs::symlink_status(m_path / relative));
}

}  // namespace tarvic::testing

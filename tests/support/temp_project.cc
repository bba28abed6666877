// Temporary project directories and file size limits for tests.
#include "tests/support/temp_project.h"

#include <algorithm>
#include <vector>

namespace tarvic::testing {

namespace stdfs = std::filesystem;

TempProject::TempProject(std::string_view name) : m_name(name), m_dir(m_root / name) {
    stdfs::create_directories(m_dir);
}

std::string TempProject::below(std::string_view relative) const {
    // With the name "project", "a/b.txt" becomes "project/a/b.txt", which m_root resolves below
    // its own directory.
    return (m_name / relative).string();
}

void TempProject::write(std::string_view relative, std::string_view text) const {
    m_root.write(below(relative), text);
}

std::string TempProject::read(std::string_view relative) const {
    return m_root.read(below(relative));
}

bool TempProject::exists(std::string_view relative) const { return m_root.exists(below(relative)); }

std::string TempProject::tree() const {
    std::vector<std::string> entries;
    for (const auto& entry : stdfs::recursive_directory_iterator(m_dir)) {
        entries.push_back(stdfs::relative(entry.path(), m_dir).string());
    }
    // Directory iteration has no fixed order; sorting makes the result comparable.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& entry : entries) out += entry + "\n";
    return out;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // Ignored before the limit drops, because by default SIGXFSZ ends the process instead of
    // letting the write fail.
    m_saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = m_saved;
    // Only the soft limit changes, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// The limit goes back before the handler, so the old signal action never meets the lowered limit.
FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_saved_handler);
}

}  // namespace tarvic::testing

// Keeping the worktree folder out of `git status`: the ".gitignore" test and the exclude file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "git/worktree.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view WORKTREES_ENTRY = ".worktrees";

// A file that cannot be opened or read gives no value, while an empty one gives an empty string;
// ensure_worktrees_excluded relies on the difference to leave an unreadable file alone.
std::optional<std::string> read_file(const stdfs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return content.str();
}

// Calls `line` with each line split at line feeds until it answers true.
template <class Visit>
bool any_line(std::string_view content, Visit line) {
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        if (line(content.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return false;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        // A short write goes on with the rest, but a write of zero bytes counts as failure, since
        // retrying it could loop forever.
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Replaces the file's content through a temporary file renamed over it, keeping its mode (0644
// for a new file).
bool replace_file(const stdfs::path& path, std::string_view content) {
    // The temporary file lies beside the target so that the rename stays within one directory;
    // mkostemp writes the chosen name into this string.
    std::string temp = path.string() + ".tarvic-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    // mkostemp creates the file for its owner alone, hence the mode change. The data is synced
    // before the rename, so that the target's name does not come to stand for content not yet on
    // disk.
    const bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

namespace gitignore {

// Lines are compared as plain text, not as ignore patterns: ".worktrees/" does not match
// ".worktrees".
bool is_in_gitignore(const stdfs::path& folder, std::string_view entry) {
    const auto content = read_file(folder / ".gitignore");
    if (!content) return false;
    const std::string_view wanted = unicode::trim(entry);
    return any_line(*content, [&](std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        return unicode::trim(line) == wanted;
    });
}

}  // namespace gitignore

namespace worktree {

void ensure_worktrees_excluded(const stdfs::path& code_root) {
    if (gitignore::is_in_gitignore(code_root, WORKTREES_ENTRY)) return;
    const stdfs::path info = code_root / ".git" / "info";
    std::error_code error;
    // In a linked worktree ".git" is a file, so the directory cannot be made and nothing is
    // written.
    stdfs::create_directories(info, error);
    if (error) return;
    const stdfs::path exclude = info / "exclude";
    std::string content;
    if (stdfs::exists(exclude, error)) {
        auto existing = read_file(exclude);
        // Going on with empty content would replace the rules already in the file with this single
        // entry.
        if (!existing) return;
        content = std::move(*existing);
    }
    const bool present = any_line(
        content, [](std::string_view line) { return unicode::trim(line) == WORKTREES_ENTRY; });
    if (present) return;
    // Otherwise a last rule without a line feed would merge with the entry: "*.log" would become
    // "*.log.worktrees".
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += WORKTREES_ENTRY;
    content += '\n';
    (void)replace_file(exclude, content);
}

}  // namespace worktree

}  // namespace tarvic::git

// Keeping the worktree folder out of `git status`: the ".gitignore" test and the exclude file.
#include <fcntl.h>
#include <sys/stat.h>

#include "base/unicode.h"
#include "git/temporary_name.h"
#include "git/workflow/worktree.h"
#include "platform/io.h"
#include "platform/new_file.h"

namespace tarvic::git {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view WORKTREES_ENTRY = ".worktrees";

std::optional<std::string> read_file(const stdfs::path& path) {
    auto content = platform::read_file(path);
    if (!content.ok()) return std::nullopt;
    return std::move(content).value();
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

// Replaces the file's content through a temporary file renamed over it, keeping its mode (0644
// for a new file).
bool replace_file(const stdfs::path& path, std::string_view content) {
    auto temp = platform::NewFile::create(AT_FDCWD, temporary_name(path, ".tarvic-"));
    if (!temp.ok()) return false;
    struct stat existing {};
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644;
    return platform::replace_file(std::move(temp).value(), path.string(), content, mode).ok();
}

}  // namespace

namespace gitignore {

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
    stdfs::create_directories(info, error);
    if (error) return;
    const stdfs::path exclude = info / "exclude";
    std::string content;
    if (stdfs::exists(exclude, error)) {
        auto existing = read_file(exclude);
        if (!existing) return;
        content = std::move(*existing);
    }
    const bool present = any_line(
        content, [](std::string_view line) { return unicode::trim(line) == WORKTREES_ENTRY; });
    if (present) return;
    if (!content.empty() && content.back() != '\n') content += '\n';
    content += WORKTREES_ENTRY;
    content += '\n';
    (void)replace_file(exclude, content);
}

}  // namespace worktree

}  // namespace tarvic::git

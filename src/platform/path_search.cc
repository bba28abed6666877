// Program lookup on PATH.
#include "platform/path_search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tarvic::platform {

namespace {

// stat() follows links, so a dangling one fails here. The regular-file test is needed because
// directories usually carry execute bits too.
bool is_executable_file(const std::filesystem::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Judged for the effective user, as exec would.
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name, const Environment& env) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const auto search_path = env.get("PATH");
    if (!search_path) return std::nullopt;

    std::string_view rest = *search_path;
    while (true) {
        const auto colon = rest.find(':');
        // Without a colon, substr() takes all that is left. "/x::y" yields "/x", "" and "y", of
        // which only "/x" is searched.
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        // Tested after the entry, so that the last one is searched too; a trailing colon gives one
        // more, empty, entry.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace tarvic::platform

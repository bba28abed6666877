// "user.name" through libgit2's configuration, repository first.
#include "git/workflow/user_name.h"

#include <git2.h>

#include "git/handles.h"
#include "git/repo.h"

namespace tarvic::git::user_name {

// Takes the name from a snapshot of the enclosing repository's configuration, or from git's
// default files when no repository is found.
std::optional<std::string> configured_user_name(const std::filesystem::path& dir) {
    ensure_initialized();
    git_config* raw = nullptr;
    const std::optional<Repository> repository = repo::discover(dir);
    const int code = repository ? git_repository_config_snapshot(&raw, repository->get())
                                : git_config_open_default(&raw);
    if (code < 0) return std::nullopt;
    const ConfigPtr config(raw);
    git_buf buffer = GIT_BUF_INIT;
    const int found = git_config_get_string_buf(&buffer, config.get(), "user.name");
    std::string name;
    if (found == 0) name.assign(buffer.ptr, buffer.size);
    // Freed by hand after the copy and before either return, since no owner releases it.
    git_buf_dispose(&buffer);
    // GIT_ENOTFOUND passes through with the name still empty, which keeps an unset name apart from
    // a failed read.
    if (found < 0 && found != GIT_ENOTFOUND) return std::nullopt;
    return name;
}

}  // namespace tarvic::git::user_name
